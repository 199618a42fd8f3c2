// The router, back and forward through the pages visited, the dispatchers of every event kind,
// and the home page.
"use strict";

// ---------------------------------------------------------------------------------------------
// Router

function setContent(id, html) {
  if (id !== renderID) return false;
  ui.content.innerHTML = html;
  return true;
}

function loading(text = "Loading…") {
  ui.content.innerHTML = `<p class="loading">${escapeHTML(text)}</p>`;
}

// Page id to its renderer; each entry reaches the renderer by its global name at call time.
const pageRenderers = {
  home: (id) => renderHome(id),
  companion: (id) => renderCompanion(id),
  books: (id) => void renderBooks(id),
  reader: (id, scroll) => renderReader(id, scroll),
  search: (id) => renderSearch(id),
  plan: (id) => void showPlan(id),
  saved: (id) => renderSaved(id),
  settings: (id) => void showSettings(id),
};

async function render(options = {}) {
  renderID += 1;
  const id = renderID;
  const scroll = options.scroll === true;
  try {
    renderNavigation();
    if (hasOwn(pageRenderers, page)) await pageRenderers[page](id, scroll);
  } catch (error) {
    setContent(id, errorHTML(error));
  }
}

function gotoPage(next, scroll = true) {
  if (ui.dialog.open) ui.dialog.close();
  if (next !== page && speechStatus.active) stopSpeech();
  if (next === "plan" && page !== "plan") planDay = ""; // a plan page entered afresh starts on today
  page = next;
  visit();
  if (scroll) window.scrollTo(0, 0);
  return render({ scroll });
}

// ---------------------------------------------------------------------------------------------
// Back and forward through the pages and chapters visited in this window

// Each visit is an entry of the engine's session history, so that Alt+← and Alt+→ here and the
// mouse's back and forward buttons (the window's, or a browser's, own back and forward) walk the
// same list. The address stays as the host opened it: the page lives behind the secret prefix and
// reads its start fragment (#companion) only once.
let shownEntry = null; // the entry of the page shown
let entrySerial = 0;
const entryScrolls = new Map(); // entry id to where the page was scrolled when it was left

// Ids stay unique across a page loaded again, whose entries share the engine's list with the old ones.
function withID(entry) {
  entrySerial += 1;
  return { ...entry, id: `${Date.now()}-${entrySerial}` };
}

function entryOf(shown) {
  const entry = { lectorna: 1, page: shown };
  if (shown === "reader") Object.assign(entry, currentPlace());
  if (shown === "search") Object.assign(entry, { query, mode: searchMode });
  return entry;
}

// The same page, chapter or search: another verse of the chapter is no new visit.
const sameVisit = (a, b) =>
  Boolean(a && b) && a.page === b.page && a.book === b.book && a.chapter === b.chapter && a.query === b.query && a.mode === b.mode;

function validEntry(entry) {
  if (!isObject(entry) || entry.lectorna !== 1 || typeof entry.id !== "string") return false;
  if (entry.page === "reader") return validChapter(entry.book, entry.chapter) && Number.isInteger(entry.verse) && entry.verse >= 0;
  if (entry.page === "search") return typeof entry.query === "string" && entry.query !== "" && (entry.mode === "all" || entry.mode === "phrase");
  return sections.some(([id]) => id === entry.page);
}

// The engine refuses a burst of history entries (WebKit: 100 in 10 s, a held arrow key's worth);
// the pages go on, only those steps are not kept.
function writeEntry(entry, replace) {
  try {
    if (replace) history.replaceState(entry, "");
    else history.pushState(entry, "");
  } catch {
    // not kept
  }
}

function visit() {
  const entry = entryOf(page);
  if (sameVisit(shownEntry, entry)) {
    if (entry.verse === shownEntry.verse) return;
    shownEntry = { ...shownEntry, verse: entry.verse };
    return writeEntry(shownEntry, true);
  }
  keepScroll();
  shownEntry = withID(entry);
  writeEntry(shownEntry, false);
}

// Where the page is scrolled; on a list of results, also the first row in sight and where it stood,
// since rows out of view are laid out only when scrolled to and a list drawn again measures anew.
function keepScroll() {
  if (!shownEntry) return;
  const kept = { y: window.scrollY };
  const rows = [...document.querySelectorAll("#content .result")];
  const toolbar = $(".toolbar");
  const seen = toolbar ? toolbar.getBoundingClientRect().bottom : 0; // the top of the window the toolbar leaves free
  const row = rows.findIndex((element) => element.getBoundingClientRect().bottom > seen);
  if (row >= 0) Object.assign(kept, { row, top: rows[row].getBoundingClientRect().top });
  entryScrolls.set(shownEntry.id, kept);
}

// Rows brought into view are laid out a frame later and may push the row down: it is put back then.
function restoreScroll(kept, stillShown) {
  if (!kept) return window.scrollTo(0, 0);
  const row = kept.row === undefined ? null : document.querySelectorAll("#content .result")[kept.row];
  if (!row) return window.scrollTo(0, kept.y);
  const place = () => window.scrollBy(0, row.getBoundingClientRect().top - kept.top);
  row.scrollIntoView({ block: "start" });
  place();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (stillShown() && row.isConnected) place();
  }));
}

// Back or forward to an entry: its page drawn again as it was left, scrolled where it was.
async function showEntry(entry) {
  if (!validEntry(entry)) return;
  keepScroll();
  if (ui.dialog.open) ui.dialog.close();
  if (speechStatus.active && !sameVisit(shownEntry, entry)) stopSpeech();
  if (entry.page === "reader") {
    const { book, chapter, verse } = entry;
    state.position = { book, chapter, verse };
    saveChange();
  }
  if (entry.page === "search") {
    query = entry.query;
    searchMode = entry.mode;
  }
  page = entry.page;
  shownEntry = entry;
  const drawn = render();
  const id = renderID;
  await drawn;
  const stillShown = () => id === renderID && shownEntry === entry;
  if (stillShown()) restoreScroll(entryScrolls.get(entry.id), stillShown);
}

function renderNavigation() {
  const current = page === "reader" ? "books" : page;
  ui.nav.innerHTML = sections
    .map(([id, label, symbol]) => {
      const mark = id === current ? ' aria-current="page"' : "";
      const name = escapeHTML(label);
      return `<button type="button" class="nav" data-page="${id}" title="${name}" aria-label="${name}"${mark}>${icon(symbol)}<span>${name}</span></button>`;
    })
    .join("");
}

// ---------------------------------------------------------------------------------------------
// Dispatchers: one document listener per event kind, routed through these tables

const dataNumber = (text, fallback = 0) => (text === undefined || text === "" ? fallback : Number(text));

function currentPlace() {
  return state.position || defaultPosition;
}

const clickActions = {
  open: (data) => openChapter(data.book, dataNumber(data.chapter), dataNumber(data.verse), data.translation || state.translation),
  resume: () => {
    const place = currentPlace();
    return openChapter(place.book, place.chapter, place.verse);
  },
  "companion-home": () => {
    resetCompanion();
    return gotoPage("companion");
  },
  "companion-view": (data, control) => showCompanionView(control.dataset.view),
  "companion-devotion": (data, control) => openLibraryDevotion(dataNumber(control.dataset.index)),
  "companion-day-step": (data) => stepCompanionDay(dataNumber(data.direction)),
  "companion-complete": () => toggleCompanionComplete(),
  "reminder-test": (data, control) => sendTestReminder(control),
  "plan-home": () => {
    planDay = "";
    return gotoPage("plan");
  },
  jump: () => {
    const { book, chapter } = quickJumpControls();
    return openChapter(book, chapter, dataNumber($("#jump-verse").value));
  },
  "chapter-step": (data) => stepChapter(dataNumber(data.direction)),
  "skip-to-text": () => skipToText(),
  verse: (data, control, event) => verseClicked(dataNumber(data.verse), event),
  "close-verse": () => closeVerse(),
  compare: (data, control) => compareVerse(dataNumber(data.verse), control),
  "copy-verse": (data) => copyVerse(dataNumber(data.verse)),
  bookmark: (data) => toggleMark(dataNumber(data.verse), "bookmark"),
  highlight: (data) => toggleHighlight(dataNumber(data.verse)),
  "highlight-color": (data, control) => chooseHighlightColor(control.dataset.color, dataNumber(data.verse)),
  "side-by-side": () => toggleSideBySide(),
  "range-copy": () => copyRange(),
  "range-highlight": () => toggleRangeMark("highlight"),
  "range-bookmark": () => toggleRangeMark("bookmark"),
  "range-clear": () => clearRange(),
  "saved-color": (data, control) => {
    const color = control.dataset.color;
    if (color === "" || highlightColors.includes(color)) savedColor = color;
    return render();
  },
  complete: () => {
    const place = currentPlace();
    toggleRead(place.book, place.chapter);
  },
  "plan-complete": (data) => toggleRead(data.book, dataNumber(data.chapter)),
  "plan-step": (data) => stepPlanDay(dataNumber(data.direction)),
  "plan-today": () => {
    planDay = "";
    return render();
  },
  "search-all": () => searchAllWords(),
  "search-more": (data, control) => showMoreResults(control),
  "search-whole": () => toggleWholeWords(),
  "search-book": (data) => setSearchScope(data.book),
  "saved-tab": (data) => {
    if (hasOwn(savedFields, data.tab)) savedTab = data.tab;
    return render();
  },
  listen: (data) => {
    const place = currentPlace();
    return playSpeech(place.book, place.chapter, dataNumber(data.verse), state.translation);
  },
  "listen-result": (data) => playSpeech(data.book, dataNumber(data.chapter), dataNumber(data.verse), data.translation || state.translation),
  stop: () => stopSpeech(),
  export: () => exportBackup(),
  import: () => {
    const input = $("#backup-file");
    if (input) input.click();
  },
};

const changeHandlers = {
  translation: (control) => changeTranslation(control.value),
  "jump-book": () => refreshJumpVerses(true),
  "jump-chapter": () => refreshJumpVerses(false),
  "companion-date": (control) => {
    if (validDate(control.value)) return setCompanionDay(control.value);
  },
  "plan-day": (control) => {
    if (!validDate(control.value)) return;
    planDay = control.value;
    return render();
  },
  "reading-size": (control) => setReadingSize(Number(control.value)),
  "search-scope": (control) => setSearchScope(control.value),
  "side-translation": (control) => setSideTranslation(control.value),
  "backup-file": (control) => {
    const file = control.files && control.files[0];
    control.value = ""; // so that the same file can be chosen again
    return importBackup(file);
  },
};

const formHandlers = {
  "quick-search": (form, data) => submitQuickSearch(data),
  "plan-form": (form, data) => savePlan(data),
  "note-form": (form, data) => saveNote(data),
  "companion-goal-form": (form, data) => saveCompanionGoals(data),
  "companion-reflection-form": (form, data) => saveReflection(data),
  "reminder-form": (form, data) => saveReminder(form, data),
  "settings-form": (form, data) => savePreferences(data),
};

function onClick(event) {
  if (!state) return;
  const control = event.target instanceof Element ? event.target.closest("button") : null;
  if (!control) return;
  if (control.dataset.page) {
    if (control.dataset.page === "companion") resetCompanion();
    return gotoPage(control.dataset.page);
  }
  const action = control.dataset.action;
  if (!action || !hasOwn(clickActions, action)) return;
  const { book, chapter, verse, translation, direction, tab } = control.dataset;
  return clickActions[action]({ book, chapter, verse, translation, direction, tab }, control, event);
}

function onChange(event) {
  if (!state) return;
  const control = event.target;
  if (!(control instanceof Element) || !control.id || !hasOwn(changeHandlers, control.id)) return;
  return changeHandlers[control.id](control, event);
}

function onSubmit(event) {
  event.preventDefault();
  if (!state) return;
  const form = event.target;
  if (!(form instanceof HTMLFormElement) || !hasOwn(formHandlers, form.id)) return;
  return formHandlers[form.id](form, new FormData(form), event);
}

// Runs the dispatcher that holds the name now, so that replacements by the extension scripts apply.
function dispatchTo(name) {
  return (event) => {
    try {
      Promise.resolve(window[name](event)).catch((error) => notify(errorMessage(error)));
    } catch (error) {
      notify(errorMessage(error));
    }
  };
}

const typingField = "input, select, textarea, [contenteditable]:not([contenteditable='false'])";

function onKeyDown(event) {
  if (event.ctrlKey && event.key.toLowerCase() === "k" && !ui.dialog.open) {
    event.preventDefault();
    ui.search.focus();
    ui.search.select();
    return;
  }
  const direction = { ArrowLeft: -1, ArrowRight: 1 }[event.key];
  if (!direction || !state || event.ctrlKey || event.shiftKey || event.metaKey) return;
  if (event.altKey) {
    // Back and forward, as a browser does, also from inside a field.
    event.preventDefault();
    if (direction > 0) history.forward();
    else if (!(shownEntry && shownEntry.first)) history.back();
    return;
  }
  const focused = document.activeElement;
  if (page !== "reader" || ui.dialog.open || (focused instanceof Element && focused.matches(typingField))) return;
  event.preventDefault();
  Promise.resolve(stepChapter(direction)).catch((error) => notify(errorMessage(error)));
}

function installListeners() {
  window.addEventListener("orvane:companion", () => {
    if (!state) return;
    resetCompanion();
    gotoPage("companion");
  });
  document.addEventListener("click", dispatchTo("onClick"));
  document.addEventListener("change", dispatchTo("onChange"));
  document.addEventListener("submit", dispatchTo("onSubmit"));
  document.addEventListener("keydown", onKeyDown);
  window.addEventListener("popstate", (event) => {
    if (state) showEntry(event.state).catch((error) => notify(errorMessage(error)));
  });
  document.addEventListener("keydown", dispatchTo("onRangeKey"));
  darkScheme.addEventListener("change", () => applySettings());
}

async function changeTranslation(code) {
  if (speechStatus.active) stopSpeech();
  state.translation = code;
  const place = state.position;
  if (page === "reader" && place && place.verse) {
    // A translation that cannot be opened is reported by the reader's render below, in place of the text.
    const verses = await getChapter(place.book, place.chapter, code).catch(() => null);
    if (state.translation !== code) return;
    const now = state.position;
    const same = now && now.book === place.book && now.chapter === place.chapter && now.verse === place.verse;
    if (verses && same && !verses.some((verse) => verse.number === place.verse)) now.verse = 0;
  }
  saveChange();
  return render({ scroll: page === "reader" });
}

// ---------------------------------------------------------------------------------------------
// Home page

function verseOfTheDay() {
  return dailyVerses[Number(isoLocal().slice(8, 10)) - 1];
}

async function renderHome(id) {
  const daily = verseOfTheDay();
  const place = state.position;
  const code = state.translation;
  const plan = state.plan;
  const hero =
    `<section class="hero"><div class="hero-text">` +
    `<p class="eyebrow">${place ? "Continue reading" : "Start reading"}</p>` +
    `<h1>${escapeHTML(place ? labelFor(place.book, place.chapter) : "Lectorna")}</h1>` +
    `<p>${escapeHTML(place ? versions[code] : "Read and listen to Scripture offline.")}</p>` +
    `<div class="row">${button(place ? "Resume reading" : "Open Genesis", "resume", { symbol: "book" })}` +
    `${button("Daily Companion", "companion-home", { symbol: "companion", extra: 'id="hero-companion"' })}</div>` +
    `</div><img class="hero-image" src="bible.svg" alt=""></section>`;
  const verseCard =
    `<section class="card"><p class="eyebrow">Verse of the day</p>` +
    `<blockquote id="daily-quote" class="daily-quote">Loading…</blockquote>` +
    `<div class="row spread"><p class="meta-line"><strong>${escapeHTML(labelFor(daily.book, daily.chapter, daily.verse))}</strong> · ${escapeHTML(code.toUpperCase())}</p>` +
    `${button("Open verse", "open", { quiet: true, extra: `data-book="${daily.book}" data-chapter="${daily.chapter}" data-verse="${daily.verse}"` })}</div></section>`;
  const progressCard =
    `<section class="card"><p class="eyebrow">Reading progress</p>` +
    `<h2>${plan ? escapeHTML(plan.months + "\u2011month plan") : "Read the whole Bible"}</h2>` +
    `${progressHTML()}<div class="row panel-gap">${button(plan ? "View today's readings" : "Choose a reading plan", "plan-home", { symbol: "plan" })}</div></section>`;
  setContent(id, `${hero}<div class="grid-two panel-gap">${verseCard}${progressCard}</div>`);

  let verses;
  try {
    verses = await getChapter(daily.book, daily.chapter, code);
  } catch (error) {
    // A translation that cannot be opened costs the verse card its text, not the whole of Home.
    if (id !== renderID) return;
    const failed = $("#daily-quote");
    if (failed) failed.outerHTML = errorHTML(error);
    return;
  }
  if (id !== renderID) return;
  const verse = verses.find((entry) => entry.number === daily.verse);
  const quote = $("#daily-quote");
  if (quote) quote.textContent = verse ? cleanText(verse.text) : "Open the chapter to read this passage.";
}
