// Chapters (the cache every page reads verse text through), the book list and the chapter reader
// with its side-by-side column and verse ranges.
"use strict";

// ---------------------------------------------------------------------------------------------
// Chapters: the cache every page reads verse text through, and opening a place

const chapterCacheSize = 45;
const chapterCache = new Map();

function getChapter(book, chapter, translation = state.translation) {
  const key = `${translation}:${book}:${chapter}`;
  if (!chapterCache.has(key)) {
    const parameters = new URLSearchParams({ book, chapter: String(chapter), translation });
    const request = api("chapter?" + parameters).catch((error) => {
      if (chapterCache.get(key) === request) chapterCache.delete(key);
      throw error;
    });
    chapterCache.set(key, request);
    if (chapterCache.size > chapterCacheSize) chapterCache.delete(chapterCache.keys().next().value);
  }
  return chapterCache.get(key);
}

// The last verse of a typed range that the reader marks with the focused one (John 3:16-18); it
// lasts until the next place is opened.
let focusedThrough = 0;

async function openChapter(book, chapter, verse = 0, translation = state.translation, through = verse) {
  if (!validChapter(book, chapter) || typeof translation !== "string" || !hasOwn(versions, translation)) {
    notify("That chapter could not be found.");
    return;
  }
  const id = renderID;
  if (verse) {
    const verses = await getChapter(book, chapter, translation);
    if (id !== renderID) return;
    if (!verses.some((entry) => entry.number === verse)) {
      notify(`That verse is unavailable in ${translation.toUpperCase()}.`);
      return;
    }
  }
  if (speechStatus.active) stopSpeech();
  state.translation = translation;
  state.position = { book, chapter, verse };
  focusedThrough = verse ? Math.max(verse, through) : 0;
  applySettings();
  saveChange();
  return gotoPage("reader");
}

// ---------------------------------------------------------------------------------------------
// Book list

function renderBooks(id) {
  const testaments = [["old", "Old Testament"], ["new", "New Testament"]];
  const lists = testaments.map(([testament, title]) => {
    const links = books
      .filter((book) => book.testament === testament)
      .map((book) => {
        const count = escapeHTML(book.chapters.toLocaleString("en-US"));
        return (
          `<button type="button" class="button book-link" data-action="open" data-book="${escapeHTML(book.id)}" data-chapter="1">` +
          `<span>${escapeHTML(book.name)}</span><span class="book-count" aria-label="${escapeHTML(countLabel(book.chapters, "chapter"))}">${count}</span></button>`
        );
      })
      .join("");
    return `<section class="panel-gap"><h2>${title}</h2><div class="book-links">${links}</div></section>`;
  });
  setContent(id, header("Bible", "Choose a book or enter a reference in the search box.") + lists.join(""));
}

// ---------------------------------------------------------------------------------------------
// Reader

const countTo = (count) => Array.from({ length: count }, (_, index) => index + 1);

function completionToggle(key) {
  const read = state.read.includes(key);
  return button(read ? "Chapter read" : "Mark as read", "complete", { symbol: "check", extra: `aria-pressed="${read}"` });
}

function verseHTML(verse, position) {
  const mark = state.marks[verseKey(position.book, position.chapter, verse.number)] || {};
  let classes = "verse";
  if (mark.highlight) classes += " highlighted" + (markColor(mark) === "yellow" ? "" : ` highlight-${markColor(mark)}`);
  if (position.verse && verse.number >= position.verse && verse.number <= Math.max(position.verse, focusedThrough)) classes += " focused";
  if (inRange(position, verse.number)) classes += " selected";
  const flags = [];
  if (mark.bookmark) flags.push("Bookmarked");
  if (mark.note) flags.push("Note");
  const shown = escapeHTML(verse.number);
  return (
    `<button type="button" id="verse-${shown}" class="${classes}" data-action="verse" data-verse="${shown}">` +
    `<span class="verse-number">${shown}</span>${escapeHTML(cleanText(verse.text))}` +
    (flags.length ? `<span class="verse-mark">${flags.join(" · ")}</span>` : "") +
    `</button>`
  );
}

function readerFooter(position) {
  const index = chapterIndexes[chapterKey(position.book, position.chapter)];
  return (
    `<div class="row spread reader-footer">` +
    button("Previous chapter", "chapter-step", { symbol: "left", extra: 'data-direction="-1"', disabled: !(index > 0) }) +
    button("Next chapter", "chapter-step", { symbol: "right", extra: 'data-direction="1"', disabled: !(index < chapters.length - 1) }) +
    `</div>`
  );
}

async function renderReader(id, scroll) {
  const place = currentPlace();
  const label = labelFor(place.book, place.chapter);
  loading(`Opening ${label}…`);
  const other = sideTranslation();
  // The second translation's failure is shown in its column; the reading translation's fails the page.
  const [verses, second, choices] = await Promise.all([
    getChapter(place.book, place.chapter),
    other ? getChapter(place.book, place.chapter, other).catch((error) => error) : null,
    other ? sideChoices() : [],
  ]);
  if (id !== renderID) return;
  currentVerses = verses;
  keepRange(place);
  const book = bookById[place.book];
  const key = chapterKey(place.book, place.chapter);

  const skip = `<button type="button" id="skip-to-text" class="button skip-link" data-action="skip-to-text">Skip to text</button>`;
  const heading =
    `<div class="section-head"><p class="eyebrow">${book.testament === "new" ? "New Testament" : "Old Testament"}</p>` +
    `<h1>${escapeHTML(label)}</h1></div>`;
  const jump =
    `<div class="row jump-controls" role="group" aria-label="Jump to Scripture">` +
    `<select id="jump-book" class="control" aria-label="Book">${books.map((entry) => `<option value="${escapeHTML(entry.id)}"${entry.id === place.book ? " selected" : ""}>${escapeHTML(entry.name)}</option>`).join("")}</select>` +
    `<select id="jump-chapter" class="control" aria-label="Chapter">${optionsHTML(countTo(book.chapters), place.chapter)}</select>` +
    `<select id="jump-verse" class="control" aria-label="Verse"><option value="0">Verse</option>${optionsHTML(verses.map((entry) => entry.number), place.verse)}</select>` +
    button("Go", "jump", { primary: true }) +
    `</div>`;
  const meta =
    `<div class="row spread reader-meta"><div class="row">` +
    `<span id="chapter-audio">${audioControl(speechStatus.active)}</span>` +
    `<label class="size-label" for="reading-size">Text size</label>` +
    `<select id="reading-size" class="control">${optionsHTML(readingSizes, state.size)}</select></div>` +
    `<span id="reader-completion">${completionToggle(key)}</span></div>`;
  const text = other
    ? sideBySideHTML(place, label, verses, other, second)
    : `<article class="card chapter-text" aria-label="${escapeHTML(label + " scripture")}">` +
      verses.map((verse) => verseHTML(verse, place)).join("") +
      `</article>`;
  const sideRow = `<div class="row side-controls${other ? " beside" : ""}">${sideBySideControls(other, choices)}</div>`;
  const rangeBar = `<div id="verse-range" class="range-bar" role="region" aria-label="Selected verses" hidden></div>`;
  // Focus lost with the markup it was in (a chapter opened by a button or a key) starts again at
  // the top of the chapter, so that the first Tab reaches "Skip to text".
  const lost = !document.activeElement || document.activeElement === document.body;
  if (!setContent(id, skip + heading + jump + meta + sideRow + text + rangeBar + readerFooter(place))) return;
  if (lost) ui.content.focus({ preventScroll: true });
  paintAudio();
  paintRange();

  if (scroll && place.verse) {
    requestAnimationFrame(() => {
      if (page !== "reader" || id !== renderID) return;
      const element = document.getElementById("verse-" + place.verse);
      if (element) element.scrollIntoView({ block: "center" });
    });
  }
}

// To the verse the reader focuses, else the first one.
function skipToText() {
  const verse = $("#content .verse.focused") || $("#content .verse");
  if (!verse) return;
  verse.focus({ preventScroll: true });
  verse.scrollIntoView({ block: "center" });
}

function stepChapter(direction) {
  const place = currentPlace();
  const next = chapters[chapterIndexes[chapterKey(place.book, place.chapter)] + direction];
  if (next) return openChapter(next.book, next.chapter, 0);
}

function quickJumpControls() {
  const book = $("#jump-book");
  const chapter = $("#jump-chapter");
  return { book: book ? book.value : "", chapter: chapter ? Number(chapter.value) : 0 };
}

async function refreshJumpVerses(resetChapter) {
  const bookSelect = $("#jump-book");
  const chapterSelect = $("#jump-chapter");
  const verseSelect = $("#jump-verse");
  if (!bookSelect || !chapterSelect || !verseSelect) return;
  if (resetChapter) {
    const book = bookById[bookSelect.value];
    chapterSelect.innerHTML = optionsHTML(countTo(book ? book.chapters : 0), 1);
  }
  const { book, chapter } = quickJumpControls();
  verseSelect.innerHTML = '<option value="0">Verse</option>';
  const translation = state.translation;
  const verses = await getChapter(book, chapter, translation);
  if (!verseSelect.isConnected || state.translation !== translation) return;
  const now = quickJumpControls();
  // An older refill of the same chapter may have filled it already.
  if (now.book !== book || now.chapter !== chapter || verseSelect.options.length > 1) return;
  verseSelect.insertAdjacentHTML("beforeend", optionsHTML(verses.map((entry) => entry.number)));
}

function setReadingSize(size) {
  state.size = size;
  applySettings();
  return saveChange();
}

function toggleRead(book, chapter) {
  const key = chapterKey(book, chapter);
  const at = state.read.indexOf(key);
  if (at >= 0) {
    state.read.splice(at, 1);
    delete state.completionDates[key];
  } else {
    state.read.push(key);
    state.completionDates[key] = isoLocal();
  }
  saveChange();
  const slot = page === "reader" ? $("#reader-completion") : null;
  if (slot) slot.innerHTML = completionToggle(key);
  else render();
}

// Side by side: a second translation beside the reading one, verse by verse. The reading
// translation's column is the reader's own, with its marks, dialog and read-aloud.

// The second translation shown, or "" when the reader shows one.
function sideTranslation() {
  const code = state.sideBySide;
  return typeof code === "string" && code !== state.translation && hasOwn(versions, code) ? code : "";
}

// Whether this build can open a translation: one without its text fails every chapter, so one
// short chapter answers for the whole. Asked once per translation; a request that never reached
// the host is asked again next time, and meanwhile the translation counts as present.
const translationChecks = new Map();

function translationPresent(code) {
  if (!translationChecks.has(code)) {
    const parameters = new URLSearchParams({ book: "OBA", chapter: "1", translation: code });
    const check = api("chapter?" + parameters).then(
      () => true,
      (error) => {
        if (!(error instanceof TypeError)) return false;
        translationChecks.delete(code);
        return true;
      },
    );
    translationChecks.set(code, check);
  }
  return translationChecks.get(code);
}

// The translations the second picker offers: every present one but the reading one.
async function sideChoices() {
  const codes = Object.keys(versions).filter((code) => code !== state.translation);
  const present = await Promise.all(codes.map(translationPresent));
  return codes.filter((code, index) => present[index]);
}

function sideBySideControls(other, choices) {
  const toggle = button("Side by side", "side-by-side", { extra: `aria-pressed="${Boolean(other)}"` });
  if (!other) return toggle;
  // A stored choice this build cannot open stays listed, so the picker shows what the column says.
  const options = (choices.includes(other) ? choices : [other, ...choices])
    .map((code) => `<option value="${code}" title="${escapeHTML(versions[code])}"${code === other ? " selected" : ""}>${code.toUpperCase()}</option>`)
    .join("");
  return toggle + `<select id="side-translation" class="control" aria-label="Second translation">${options}</select>`;
}

// The code tag names the column's translation to assistive technology, and to everyone in the
// narrow layout, where the two texts alternate in one column.
const columnCode = (code) => `<span class="parallel-code">${escapeHTML(code.toUpperCase())} </span>`;
const unavailableHTML = (code, number) =>
  `<p class="parallel-verse parallel-missing">${columnCode(code)}<span class="verse-number">${escapeHTML(number)}</span>Verse unavailable in this translation.</p>`;

function columnHead(code, extra = "") {
  return `<div class="parallel-title"><strong>${escapeHTML(code.toUpperCase())}</strong> <span>${escapeHTML(versions[code])}</span>${extra}</div>`;
}

// Rows follow the verse numbers of both chapters, so a verse one translation lacks keeps its row.
function sideBySideHTML(place, label, verses, other, second) {
  const failed = !Array.isArray(second);
  const reading = new Map(verses.map((verse) => [verse.number, verse]));
  const beside = new Map(failed ? [] : second.map((verse) => [verse.number, verse]));
  const numbers = [...new Set([...reading.keys(), ...beside.keys()])].sort((a, b) => a - b);
  const rows = numbers.map((number) => {
    const own = reading.has(number) ? verseHTML(reading.get(number), place) : unavailableHTML(state.translation, number);
    if (failed) return `<div class="parallel-row">${own}</div>`;
    const verse = beside.get(number);
    const cell = verse
      ? `<p class="parallel-verse">${columnCode(other)}<span class="verse-number">${escapeHTML(number)}</span>${escapeHTML(cleanText(verse.text))}</p>`
      : unavailableHTML(other, number);
    return `<div class="parallel-row">${own}${cell}</div>`;
  });
  return (
    `<article class="card chapter-text side-by-side" aria-label="${escapeHTML(label + " scripture")}">` +
    `<div class="parallel-row parallel-head">${columnHead(state.translation)}${columnHead(other, failed ? errorHTML(second) : "")}</div>` +
    rows.join("") +
    `</article>`
  );
}

// Redraws the reader and gives the focus back to the control that asked for it.
async function redrawReader(selector) {
  await render();
  const control = page === "reader" ? $(selector) : null;
  if (control) control.focus();
}

async function toggleSideBySide() {
  const choices = sideTranslation() ? [] : await sideChoices();
  state.sideBySide = choices.length ? choices[0] : null;
  saveChange();
  return redrawReader('[data-action="side-by-side"]');
}

function setSideTranslation(code) {
  if (!hasOwn(versions, code)) return;
  state.sideBySide = code;
  saveChange();
  return redrawReader("#side-translation");
}

// Verse ranges: Shift+click or Shift+Enter on a verse selects from the verse opened last (or the
// focused one) to it; the bar below the chapter acts on every verse of the range.

let verseRange = null; // book, chapter, anchor, first and last verse, in the reader's chapter
let rangeAnchor = null; // book, chapter and verse opened last

function inRange(position, number) {
  const range = verseRange;
  return Boolean(range) && range.book === position.book && range.chapter === position.chapter && number >= range.first && number <= range.last;
}

// A range and its first verse outlive only redraws of the same chapter.
function keepRange(place) {
  const same = (entry) => entry !== null && entry.book === place.book && entry.chapter === place.chapter;
  if (!same(verseRange)) verseRange = null;
  if (!same(rangeAnchor)) rangeAnchor = null;
}

function verseClicked(number, event) {
  if (event && event.shiftKey) return selectRange(number);
  clearRange();
  const place = currentPlace();
  rangeAnchor = { book: place.book, chapter: place.chapter, verse: number };
  return openVerse(number);
}

function selectRange(number) {
  if (!dialogVerse(number)) return;
  const place = currentPlace();
  let anchor = verseRange ? verseRange.anchor : rangeAnchor ? rangeAnchor.verse : place.verse;
  if (!dialogVerse(anchor)) anchor = number;
  verseRange = { book: place.book, chapter: place.chapter, anchor, first: Math.min(anchor, number), last: Math.max(anchor, number) };
  paintRange();
}

function clearRange() {
  if (!verseRange) return;
  const bar = document.getElementById("verse-range");
  const first = document.getElementById("verse-" + verseRange.first);
  const hadFocus = bar !== null && bar.contains(document.activeElement);
  verseRange = null;
  paintRange();
  if (hadFocus && first) first.focus();
}

function rangeVerses() {
  const place = currentPlace();
  return currentVerses.filter((verse) => inRange(place, verse.number));
}

// John 3:16–18, or John 3:16 for a single verse.
function rangeLabel(verses) {
  const place = currentPlace();
  const first = verses[0].number;
  const last = verses[verses.length - 1].number;
  return labelFor(place.book, place.chapter, first) + (last === first ? "" : `–${last}`);
}

const numberedText = (verses) => verses.map((verse) => `${verse.number} ${cleanText(verse.text)}`).join(" ");

// The bar's buttons before the colours; the sharing module adds its own after Copy.
function rangeButtons(verses) {
  const every = (field) => verses.every((verse) => Boolean(markOf(verse.number)[field]));
  return [
    button("Copy", "range-copy"),
    button(every("highlight") ? "Remove highlights" : "Highlight", "range-highlight"),
    button(every("bookmark") ? "Remove bookmarks" : "Bookmark", "range-bookmark"),
  ];
}

function paintRange() {
  const place = currentPlace();
  for (const element of document.querySelectorAll("#content .verse[data-verse]")) {
    element.classList.toggle("selected", inRange(place, Number(element.dataset.verse)));
  }
  const bar = document.getElementById("verse-range");
  if (!bar) return;
  const verses = rangeVerses();
  if (!verses.length) {
    bar.hidden = true;
    bar.innerHTML = "";
    return;
  }
  // A button pressed in the bar is drawn anew; the focus goes to its new copy.
  const focused = bar.contains(document.activeElement) ? document.activeElement.dataset : null;
  const count = verses.length;
  bar.innerHTML =
    `<p class="range-label" role="status"><strong>${escapeHTML(rangeLabel(verses))}</strong> ` +
    `<span class="muted">${count} ${count === 1 ? "verse" : "verses"} selected</span></p>` +
    `<div class="row range-actions">${rangeButtons(verses).join("")}${swatchesHTML(highlightColor)}` +
    button("", "range-clear", { quiet: true, symbol: "close", extra: 'aria-label="Clear selection"' }) +
    `</div>`;
  bar.hidden = false;
  if (!focused) return;
  const same = [...bar.querySelectorAll("[data-action]")].find((control) => control.dataset.action === focused.action && control.dataset.color === focused.color);
  if (same) same.focus();
}

// Each verse of the range takes the change; one write carries them all.
function markRange(update) {
  const place = currentPlace();
  const now = Date.now();
  for (const verse of rangeVerses()) {
    const key = verseKey(place.book, place.chapter, verse.number);
    const mark = { ...state.marks[key], ...update, translation: state.translation, updated: now };
    if (!mark.highlight || mark.color === "yellow") delete mark.color;
    if (mark.bookmark || mark.highlight || mark.note) state.marks[key] = mark;
    else delete state.marks[key];
    const element = document.getElementById("verse-" + verse.number);
    if (element) element.outerHTML = verseHTML(verse, place);
  }
  saveChange();
  paintAudio();
  paintRange();
}

function toggleRangeMark(field) {
  const verses = rangeVerses();
  if (!verses.length) return;
  const every = verses.every((verse) => Boolean(markOf(verse.number)[field]));
  if (field === "highlight") markRange(every ? { highlight: false } : { highlight: true, color: highlightColor });
  else markRange({ [field]: !every });
}

async function copyRange() {
  const verses = rangeVerses();
  if (!verses.length) return;
  const code = state.translation;
  const text = `${numberedText(verses)} — ${rangeLabel(verses)} (${code.toUpperCase()})`;
  const credit = typeof window.orvaneTranslationCredit === "function" ? window.orvaneTranslationCredit(code) : "";
  await clipboard(credit ? `${text}\n${credit}` : text);
  notify("Verses copied.");
}

// Shift+Enter is Shift+click from the keyboard; Escape outside the dialog lets a range go.
function onRangeKey(event) {
  if (!state || page !== "reader" || ui.dialog.open) return;
  const target = event.target instanceof Element ? event.target : null;
  const verse = target ? target.closest("#content .verse[data-verse]") : null;
  if (event.key === "Enter" && event.shiftKey && verse) {
    event.preventDefault();
    selectRange(dataNumber(verse.dataset.verse));
  } else if (event.key === "Escape" && verseRange && !(target && target.closest("input, textarea, select"))) {
    event.preventDefault();
    clearRange();
  }
}
