// The verse dialog (marks, highlight colours, notes, comparison) and the saved-verses page.
"use strict";

// ---------------------------------------------------------------------------------------------
// Verse dialog, saved verses and comparison

// The dialog shows a verse of the chapter the reader last drew (currentVerses, at the position).
function dialogVerse(number) {
  return currentVerses.find((verse) => verse.number === number);
}

function markOf(number) {
  const place = currentPlace();
  return state.marks[verseKey(place.book, place.chapter, number)] || {};
}

// The place the open dialog's note belongs to: by the time the dialog closes, the reader may show
// another chapter already.
let dialogPlace = null;

// Each toggle's label while its flag is set and while it is not.
const markLabels = { bookmark: ["Remove bookmark", "Bookmark"], highlight: ["Remove highlight", "Highlight"] };
const markLabel = (field, set) => markLabels[field][set ? 0 : 1];

// The toggles are as wide as their longer label, so that a change of label moves nothing else.
function markToggleHTML(field, set, data) {
  return button(markLabel(field, set), field, { extra: `${data} data-wide="${markLabel(field, true)}"` });
}

function openVerse(number) {
  const verse = dialogVerse(number);
  if (!verse) return;
  if (ui.dialog.open) keepNote();
  const place = currentPlace();
  const mark = markOf(number);
  const data = `data-verse="${escapeHTML(number)}"`;
  dialogPlace = { book: place.book, chapter: place.chapter, verse: number, translation: state.translation };
  ui.dialog.dataset.verse = String(number);
  if (ui.notice.parentElement === ui.dialog) document.body.append(ui.notice); // out of the refill's way
  ui.dialog.innerHTML =
    `<div class="row spread"><h2 id="dialog-title">${escapeHTML(labelFor(place.book, place.chapter, number))}</h2>` +
    button("", "close-verse", { quiet: true, symbol: "close", extra: 'aria-label="Close"' }) +
    `</div><p class="verse-copy">${escapeHTML(cleanText(verse.text))}</p><div class="row">` +
    button("Read aloud", "listen", listenConfig(state.translation, { symbol: "speaker", extra: data })) +
    button("Copy", "copy-verse", { extra: data }) +
    markToggleHTML("bookmark", mark.bookmark, data) +
    markToggleHTML("highlight", mark.highlight, data) +
    button("Compare translations", "compare", { extra: `${data} aria-expanded="false"` }) +
    `</div>${swatchesHTML(mark.highlight ? markColor(mark) : highlightColor, data)}<div id="comparison" class="comparison" hidden></div>` +
    `<form id="note-form" class="panel-gap"><label for="note"><strong>Verse note</strong></label>` +
    `<textarea id="note" name="note" maxlength="${noteLimit}" placeholder="Write a note…">\n${escapeHTML(mark.note || "")}</textarea>` +
    submitHTML("Save note") +
    `</form>`;
  if (!ui.dialog.open) ui.dialog.showModal();
  placeNotice();
}

function closeVerse() {
  if (!ui.dialog.open) return;
  keepNote();
  ui.dialog.close();
}

// `place` is the chapter the verse is in and the translation the mark takes, by default the reader's.
function setMark(number, update, place = { ...currentPlace(), translation: state.translation }) {
  const key = verseKey(place.book, place.chapter, number);
  const mark = { ...state.marks[key], ...update, translation: place.translation, updated: Date.now() };
  if (!mark.highlight || mark.color === "yellow") delete mark.color;
  if (mark.bookmark || mark.highlight || mark.note) state.marks[key] = mark;
  else delete state.marks[key];
  saveChange();
  const shown = currentPlace();
  if (page !== "reader" || shown.book !== place.book || shown.chapter !== place.chapter) return;
  const element = document.getElementById("verse-" + number);
  const verse = dialogVerse(number);
  if (element && verse) element.outerHTML = verseHTML(verse, shown);
  paintAudio();
}

// The label changes in place: a note being written, the comparison, the focus and the layout stay.
function toggleMark(number, field) {
  setMark(number, { [field]: !markOf(number)[field] });
  const control = $(`[data-action="${field}"]`, ui.dialog);
  if (control) control.textContent = markLabel(field, markOf(number)[field]);
}

// Highlight colours. A mark without `color` is yellow, as every highlight was before colours.
let highlightColor = "yellow"; // the colour the next highlight takes
const colorLabels = { yellow: "Yellow", green: "Green", blue: "Blue", pink: "Pink", purple: "Purple" };

function markColor(mark) {
  return mark.highlight && highlightColors.includes(mark.color) ? mark.color : "yellow";
}

function swatchesHTML(chosen, data = "") {
  return (
    `<div class="swatches" role="group" aria-label="Highlight colour">` +
    highlightColors
      .map((color) => button("", "highlight-color", { extra: `${data} data-color="${color}" aria-label="${colorLabels[color]}" title="${colorLabels[color]}" aria-pressed="${color === chosen}"` }))
      .join("") +
    `</div>`
  );
}

function toggleHighlight(number) {
  const on = !markOf(number).highlight;
  setMark(number, on ? { highlight: true, color: highlightColor } : { highlight: false });
  paintDialogHighlight(number);
}

// A colour chosen in the dialog highlights its verse in it; in the range bar, every verse of the range.
function chooseHighlightColor(color, number) {
  if (!highlightColors.includes(color)) return;
  highlightColor = color;
  if (!number) {
    if (verseRange) markRange({ highlight: true, color });
    return;
  }
  setMark(number, { highlight: true, color });
  paintDialogHighlight(number);
}

// Like toggleMark, in place: a note being written, the comparison, the focus and the layout stay.
function paintDialogHighlight(number) {
  const mark = markOf(number);
  const control = $('[data-action="highlight"]', ui.dialog);
  if (control) control.textContent = markLabel("highlight", mark.highlight);
  const chosen = mark.highlight ? markColor(mark) : highlightColor;
  for (const swatch of ui.dialog.querySelectorAll('[data-action="highlight-color"]')) swatch.setAttribute("aria-pressed", String(swatch.dataset.color === chosen));
}

// A note changed in the dialog is saved however the dialog closes or moves to another verse; an
// emptied note is removed, as "Save note" does. Saving what is stored already does nothing.
function keepNote() {
  const area = $("#note", ui.dialog);
  const place = dialogPlace;
  if (!area || !place) return;
  const note = area.value.trim().slice(0, noteLimit);
  const stored = state.marks[verseKey(place.book, place.chapter, place.verse)];
  if (note === ((stored && stored.note) || "")) return;
  setMark(place.verse, { note }, place);
  notify("Verse note saved.");
}

// Escape closes the dialog on its own; a press and release both outside it (on the backdrop) close
// it too, so that selecting text in the note and letting go outside does not.
let pressedOutside = false;
const outsideDialog = (event) => {
  const box = ui.dialog.getBoundingClientRect();
  return event.target === ui.dialog && (event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom);
};
ui.dialog.addEventListener("close", () => {
  if (state) keepNote();
  placeNotice();
});
// A page left with the dialog open (a reload, the window closing) still sends the note: a write
// of this size goes as a keepalive request, which outlives the page.
window.addEventListener("pagehide", () => {
  if (state && ui.dialog.open) keepNote();
});
ui.dialog.addEventListener("pointerdown", (event) => (pressedOutside = outsideDialog(event)));
ui.dialog.addEventListener("click", (event) => {
  if (pressedOutside && outsideDialog(event)) closeVerse();
  pressedOutside = false;
});

function saveNote(data) {
  const note = String(data.get("note") ?? "").trim().slice(0, noteLimit);
  if (dialogPlace) setMark(dialogPlace.verse, { note }, dialogPlace);
  closeVerse();
  notify("Verse note saved.");
}

function copyText(verse, place, translation) {
  const text = `${cleanText(verse.text)} — ${labelFor(place.book, place.chapter, verse.number)} (${translation.toUpperCase()})`;
  const credit = typeof window.orvaneTranslationCredit === "function" ? window.orvaneTranslationCredit(translation) : "";
  return credit ? `${text}\n${credit}` : text;
}

async function copyVerse(number) {
  const verse = dialogVerse(number);
  if (!verse) return;
  await clipboard(copyText(verse, currentPlace(), state.translation));
  notify("Verse copied.");
}

async function clipboard(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // The web view may refuse the asynchronous clipboard by policy; the copy command may still work.
    }
  }
  const area = document.createElement("textarea");
  area.className = "sr-only";
  area.readOnly = true;
  area.value = text;
  // Outside an open modal dialog the page is inert and nothing there can be selected.
  (ui.dialog.open ? ui.dialog : document.body).append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  }
  area.remove();
  if (!copied) throw new Error("The clipboard could not be accessed.");
}

async function compareVerse(number, control) {
  const box = $("#comparison", ui.dialog);
  if (!box) return;
  if (!box.hidden) {
    box.hidden = true;
    control.setAttribute("aria-expanded", "false");
    return;
  }
  control.setAttribute("aria-expanded", "true");
  box.hidden = false;
  box.textContent = "Opening translations…";
  const place = currentPlace();
  const codes = Object.keys(versions);
  // A translation that cannot be opened says so in its place; the others are compared as ever.
  const loaded = await Promise.all(codes.map((code) => getChapter(place.book, place.chapter, code).catch(() => null)));
  if (!box.isConnected) return;
  box.innerHTML = codes
    .map((code, index) => {
      const verse = loaded[index] && loaded[index].find((entry) => entry.number === number);
      const text = !loaded[index] ? "Could not open this translation" : verse ? cleanText(verse.text) : "Verse unavailable in this translation.";
      return `<article><strong>${escapeHTML(code.toUpperCase())}</strong><p>${escapeHTML(text)}</p></article>`;
    })
    .join("");
}

// Each tab's mark field; the same word names it in the hint of an empty tab.
const savedFields = { bookmarks: "bookmark", highlights: "highlight", notes: "note" };

function savedHeader() {
  const tabs = [
    ["bookmarks", "Bookmarks"],
    ["highlights", "Highlights"],
    ["notes", "Notes"],
  ];
  return (
    header("Saved Verses") +
    `<div class="row tablist" role="group" aria-label="Saved verse filters">` +
    tabs.map(([tab, label]) => button(label, "saved-tab", { extra: `data-tab="${tab}" aria-pressed="${tab === savedTab}"` })).join("") +
    `</div>` +
    (savedTab === "highlights" ? savedColorFilter() : "")
  );
}

let savedColor = ""; // the Highlights tab's colour; empty for all

function savedColorFilter() {
  const choices = [["", "All colours"], ...highlightColors.map((color) => [color, colorLabels[color]])];
  return (
    `<div class="row color-filter" role="group" aria-label="Highlight colour filter">` +
    choices.map(([color, label]) => button(label, "saved-color", { extra: `data-color="${color}" aria-pressed="${color === savedColor}"` })).join("") +
    `</div>`
  );
}

async function renderSaved(id) {
  const field = savedFields[savedTab];
  // The sort is stable: marks changed at the same moment keep the document's order.
  const saved = Object.entries(state.marks)
    .filter(([, mark]) => Boolean(mark[field]) && (field !== "highlight" || !savedColor || markColor(mark) === savedColor))
    .sort(([, a], [, b]) => (b.updated || 0) - (a.updated || 0))
    .map(([key, mark]) => {
      const [book, chapter, verse] = key.split(":");
      return { book, chapter: Number(chapter), verse: Number(verse), mark };
    });
  if (!saved.length && field === "highlight" && savedColor) {
    setContent(id, savedHeader() + `<p class="empty">No ${colorLabels[savedColor].toLowerCase()} highlights yet.</p>`);
    return;
  }
  if (!saved.length) {
    setContent(id, savedHeader() + `<p class="empty">Select a verse while reading to add a ${field}.</p>`);
    return;
  }
  setContent(id, savedHeader() + `<div id="saved-results" class="results"><p class="loading">Opening saved verses…</p></div>`);
  const loaded = await Promise.all(saved.map((item) => getChapter(item.book, item.chapter, item.mark.translation)));
  if (id !== renderID) return;
  $("#saved-results").innerHTML = saved
    .map((item, index) => {
      const verse = loaded[index].find((entry) => entry.number === item.verse);
      const note = savedTab === "notes" ? item.mark.note : "";
      return resultHTML(item.book, item.chapter, item.verse, verse ? verse.text : "", item.mark.translation, note);
    })
    .join("");
  // Each highlight's row carries its colour along its edge.
  if (field === "highlight") {
    $("#saved-results").querySelectorAll(".result").forEach((row, index) => (row.dataset.color = markColor(saved[index].mark)));
  }
  paintAudio();
}
