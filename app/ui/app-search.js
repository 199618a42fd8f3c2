// Search and references: what the search box reads as a place, the host's matching rules, and the
// results with their scope, book counts and further pages.
"use strict";

// ---------------------------------------------------------------------------------------------
// Search and references

// Short forms that are neither a catalogue name or id nor an unambiguous beginning of a name.
const bookAliases = {
  jn: "JHN",
  joh: "JHN",
  ps: "PSA",
  psalm: "PSA",
  psalms: "PSA",
  matt: "MAT",
  rev: "REV",
  songofsongs: "SNG",
  phil: "PHP",
  phlm: "PHM",
  jn1: "1JN",
};

function normalizeBookName(text) {
  return text.toLowerCase().replace(/[^a-z0-9]/g, "");
}

// Numbered books as people write them: I Corinthians, 1st Corinthians, First John. A lone "i" is
// a numeral only before a space or a full stop, so that Isaiah stays Isaiah.
const bookOrdinals = [
  [/^(?:iii(?=[\s.])|3rd|third)\.?\s*/, "3"],
  [/^(?:ii(?=[\s.])|2nd|second)\.?\s*/, "2"],
  [/^(?:i(?=[\s.])|1st|first)\.?\s*/, "1"],
];

function bookNameKey(text) {
  let name = text.trim().toLowerCase();
  const ordinal = bookOrdinals.find(([pattern]) => pattern.test(name));
  if (ordinal) name = name.replace(ordinal[0], ordinal[1]);
  return normalizeBookName(name);
}

// With `exact`, only a whole name, an id or an alias: a word alone is a book only when it is one.
function findBook(name, exact = false) {
  const whole = books.find((book) => normalizeBookName(book.name) === name || normalizeBookName(book.id) === name);
  if (whole) return whole.id;
  if (hasOwn(bookAliases, name)) return bookAliases[name];
  if (exact || name.length < 2) return null;
  const prefixed = books.filter((book) => normalizeBookName(book.name).startsWith(name));
  return prefixed.length === 1 ? prefixed[0].id : null;
}

// A name, then a chapter; then optionally a verse after a colon or a full stop, and the range's last
// verse after a hyphen or a dash. White space alone between chapter and verse (John 3 16) is tried
// only after that, so that a name ending in a digit keeps it (jn1 2 is 1 John 2).
const referencePatterns = [
  /^(.*?)\s*(\d{1,3})(?:\s*[:.]\s*(\d{1,3})(?:\s*[-\u2010-\u2015]\s*(\d{1,3}))?)?$/s,
  /^(.*?)\s*(\d{1,3})\s+(\d{1,3})(?:\s*[-\u2010-\u2015]\s*(\d{1,3}))?$/s,
];

// Whether the text names a place is decided here; whether that place exists, by openReference.
// `through` is the last verse of a range (the verse itself without one).
function parseReference(text) {
  const trimmed = String(text).trim();
  if (!/\d$/.test(trimmed)) {
    // A book alone opens its first chapter.
    const book = findBook(bookNameKey(trimmed), true);
    return book ? { book, chapter: 1, verse: 0, through: 0 } : null;
  }
  for (const pattern of referencePatterns) {
    const match = pattern.exec(trimmed);
    const name = match ? bookNameKey(match[1]) : "";
    const book = name ? findBook(name) : null;
    if (book) return referenceTo(book, match);
  }
  return null;
}

function referenceTo(book, match) {
  let chapter = Number(match[2]);
  let verse = match[3] === undefined ? 0 : Number(match[3]);
  // In a book of one chapter, one number is the verse: Jude 3.
  if (match[3] === undefined && bookById[book].chapters === 1) [chapter, verse] = [1, chapter];
  const last = match[4] === undefined ? verse : Number(match[4]);
  return { book, chapter, verse, through: Math.max(verse, last) };
}

// A reference from the box that plainly does not exist says so rather than being searched.
async function openReference(reference) {
  const book = bookById[reference.book];
  if (reference.chapter < 1 || reference.chapter > book.chapters) {
    notify(`${book.name} has ${countLabel(book.chapters, "chapter")}.`);
    return;
  }
  if (reference.verse) {
    const verses = await getChapter(reference.book, reference.chapter);
    const last = verses.reduce((highest, entry) => Math.max(highest, entry.number), 0);
    if (last && reference.verse > last) {
      notify(`${labelFor(reference.book, reference.chapter)} has ${countLabel(last, "verse")}.`);
      return;
    }
  }
  return openChapter(reference.book, reference.chapter, reference.verse, state.translation, reference.through);
}

function submitQuickSearch(data) {
  const text = String(data.get("query") ?? "").trim();
  if (!text) return;
  const reference = parseReference(text);
  if (reference) return openReference(reference);
  query = text;
  searchMode = "phrase";
  return gotoPage("search");
}

// The host's search rules, so that the page marks what the host matched: Unicode white space
// collapsed, simple lower-case mapping, and in verse texts the pilcrow ignored.
const searchSpace = /^[\t-\r \u0085\p{Zs}\u2028\u2029]$/u;
const maxSearchWords = 12;

// The normalised text, and for each of its UTF-16 units the span of `text` it stands for.
function foldForSearch(text, dropPilcrows) {
  let folded = "";
  const from = [];
  const to = [];
  let space = -1;
  let spaceEnd = 0;
  let at = 0;
  for (const character of String(text ?? "")) {
    const start = at;
    at += character.length;
    if (dropPilcrows && character === "¶") continue;
    if (searchSpace.test(character)) {
      if (folded && space < 0) space = start;
      spaceEnd = at;
      continue;
    }
    if (space >= 0) {
      folded += " ";
      from.push(space);
      to.push(spaceEnd);
      space = -1;
    }
    // toLowerCase is the full mapping; only U+0130 lower-cases to more than one character.
    let lower = character.toLowerCase();
    if ([...lower].length !== 1) lower = character === "\u0130" ? "i" : character;
    folded += lower;
    for (let unit = 0; unit < lower.length; unit += 1) {
      from.push(start);
      to.push(at);
    }
  }
  return { text: folded, from, to };
}

const searchWords = (text) => foldForSearch(text, false).text.split(" ").filter(Boolean);

// A whole word, as the host takes it: no letter, combining mark or decimal digit just before or after.
const wordCharacter = /^[\p{L}\p{M}\p{Nd}]$/u;

function wholeWordAt(text, at, length) {
  const before = [...text.slice(Math.max(0, at - 2), at)].at(-1);
  const after = text.codePointAt(at + length);
  return !(before && wordCharacter.test(before)) && !(after !== undefined && wordCharacter.test(String.fromCodePoint(after)));
}

// The verse text as rows show it (cleanText), every match of every needle inside <mark>;
// with `whole`, only the matches that are whole words.
function markedHTML(text, needles, whole = false) {
  const raw = String(text ?? "");
  const marked = new Uint8Array(raw.length);
  const folded = foldForSearch(raw, true);
  for (const needle of needles) {
    for (let at = folded.text.indexOf(needle); at >= 0; at = folded.text.indexOf(needle, at + 1)) {
      if (whole && !wholeWordAt(folded.text, at, needle.length)) continue;
      marked.fill(1, folded.from[at], folded.to[at + needle.length - 1]);
    }
  }
  // As cleanText: a pilcrow with the white space around it shows as one space, ends trimmed.
  let shown = "";
  const flags = [];
  let last = 0;
  const keep = (end) => {
    shown += raw.slice(last, end);
    for (let unit = last; unit < end; unit += 1) flags.push(marked[unit]);
  };
  for (const pilcrow of raw.matchAll(/\s*¶\s*/g)) {
    keep(pilcrow.index);
    last = pilcrow.index + pilcrow[0].length;
    shown += " ";
    flags.push(marked.subarray(pilcrow.index, last).every(Boolean) ? 1 : 0);
  }
  keep(raw.length);
  const end = shown.trimEnd().length;
  let html = "";
  for (let start = shown.length - shown.trimStart().length; start < end; ) {
    let stop = start;
    while (stop < end && flags[stop] === flags[start]) stop += 1;
    const piece = escapeHTML(shown.slice(start, stop));
    html += flags[start] ? `<mark>${piece}</mark>` : piece;
    start = stop;
  }
  return html;
}

// The parts of the Bible a search can be narrowed to, as the host names them; a single book is its id.
const searchScopes = [
  ["all", "All"],
  ["ot", "Old Testament"],
  ["nt", "New Testament"],
  ["MAT-JHN", "Gospels"],
  ["ROM-PHM", "Paul's letters"],
];
const searchPage = 150; // hits the host answers at a time

// The scope picker and the whole-words toggle, kept in the reading document for the next search.
function normalizeSearchChoices(raw) {
  const source = isObject(raw) ? raw : {};
  const known = typeof source.scope === "string" && (searchScopes.some(([value]) => value === source.scope) || hasOwn(bookById, source.scope));
  return { scope: known ? source.scope : "all", wholeWords: source.wholeWords === true };
}

// The search shown on the page, while "Show more results" can add to it.
let shownSearch = null;
let searchFocus = ""; // the id of the control that keeps the focus once the search has run again

function searchSubtitle(total, shown, upper) {
  const count = total.toLocaleString("en-US");
  const words = searchMode === "all" ? "with all these words" : `for ${query}`;
  if (total > shown || shown > searchPage) return `Showing ${shown.toLocaleString("en-US")} of ${count} verses ${words} in ${upper}`;
  if (searchMode === "all") {
    if (total === 0) return `No verses with all these words in ${upper}.`;
    return `${count} ${total === 1 ? "verse" : "verses"} with all these words in ${upper}`;
  }
  if (total === 0) return `No verses found in ${upper}.`;
  return `${count} matching ${total === 1 ? "verse" : "verses"} in ${upper}`;
}

function searchOptionsHTML() {
  const { scope, wholeWords } = state.search;
  const option = (value, label) => `<option value="${escapeHTML(value)}"${value === scope ? " selected" : ""}>${escapeHTML(label)}</option>`;
  const parts = searchScopes.map(([value, label]) => option(value, label)).join("");
  const single = books.map((book) => option(book.id, book.name)).join("");
  return (
    `<div class="search-options row">` +
    `<label class="search-scope">Search in <select id="search-scope" class="control">${parts}<optgroup label="One book">${single}</optgroup></select></label>` +
    button("Whole words", "search-whole", { extra: `id="search-whole" aria-pressed="${wholeWords}"` }) +
    `</div>`
  );
}

// Each book's count for the search, a click away from searching that book alone.
function bookTotalsHTML(totals) {
  if (!Array.isArray(totals) || totals.length === 0 || hasOwn(bookById, state.search.scope)) return "";
  const links = totals.map(({ book, total }) => {
    const name = bookById[book] ? bookById[book].name : book;
    const count = Number(total).toLocaleString("en-US");
    return (
      `<button type="button" class="book-total" data-action="search-book" data-book="${escapeHTML(book)}" ` +
      `title="Search ${escapeHTML(name)} only">${escapeHTML(name)} <span>${escapeHTML(count)}</span></button>`
    );
  });
  return `<div class="book-totals" role="group" aria-labelledby="book-totals-label"><span id="book-totals-label" class="book-totals-label">Verses by book</span>${links.join("")}</div>`;
}

const moreResultsHTML = () => `<div class="search-more">${button("Show more results", "search-more")}</div>`;

async function renderSearch(id) {
  const focusId = searchFocus;
  searchFocus = "";
  const code = state.translation;
  const upper = code.toUpperCase();
  loading(`Searching ${upper}…`);
  const parameters = { q: query, translation: code };
  if (searchMode === "all") parameters.mode = "all";
  if (state.search.wholeWords) parameters.words = "whole";
  if (state.search.scope !== "all") parameters.scope = state.search.scope;
  const answer = await api("search?" + new URLSearchParams({ ...parameters, counts: "books" }));
  if (id !== renderID) return;
  const words = searchWords(query);
  const needles = searchMode === "all" ? words : [words.join(" ")];
  const whole = state.search.wholeWords;
  const rows = answer.hits.map((hit) => resultHTML(hit.book, hit.chapter, hit.number, hit.text, code, "", needles, whole)).join("");
  // A phrase of several words may be found as words where the phrase is not.
  const offerWords = searchMode === "phrase" && words.length > 1 && words.length <= maxSearchWords;
  let offer = "";
  if (offerWords && answer.total === 0) {
    // The subtitle has said that nothing was found; the offer only adds the way on.
    offer = `<div class="search-empty">${button("Find verses with all these words", "search-all", { primary: true })}</div>`;
  } else if (offerWords) {
    offer = `<p class="search-other">${button("Search for all these words instead", "search-all", { quiet: true })}</p>`;
  }
  const shown = answer.hits.length;
  const drawn = setContent(
    id,
    header("Search results", searchSubtitle(answer.total, shown, upper)) +
      `<p class="muted">“${escapeHTML(query)}”</p>${searchOptionsHTML()}${bookTotalsHTML(answer.books)}${offer}` +
      `<div class="results">${rows}</div>${answer.total > shown ? moreResultsHTML() : ""}`,
  );
  if (!drawn) return;
  shownSearch = { id, parameters, needles, whole, code, upper, total: answer.total, shown, next: null };
  prefetchResults(shownSearch);
  const focus = focusId && document.getElementById(focusId);
  if (focus) focus.focus();
  paintAudio();
}

const resultsAfter = (search) => api("search?" + new URLSearchParams({ ...search.parameters, offset: String(search.shown) }));

// The next page is asked for while the reader looks at this one, so that "Show more results" only draws it.
function prefetchResults(search) {
  search.next = search.total > search.shown ? resultsAfter(search) : null;
  if (search.next) search.next.catch(() => {}); // asked again on the click
}

// The next page of the search below the rows shown; the focus goes to the first new row.
async function showMoreResults(control) {
  const search = shownSearch;
  if (!search || search.id !== renderID) return;
  control.disabled = true;
  let answer;
  try {
    answer = await (search.next ? search.next.catch(() => resultsAfter(search)) : resultsAfter(search));
  } catch (error) {
    control.disabled = false;
    control.focus();
    throw error;
  }
  if (search !== shownSearch || search.id !== renderID) return;
  const list = $("#content .results");
  const first = list.children.length;
  const { needles, whole, code } = search;
  list.insertAdjacentHTML("beforeend", answer.hits.map((hit) => resultHTML(hit.book, hit.chapter, hit.number, hit.text, code, "", needles, whole)).join(""));
  search.shown += answer.hits.length;
  search.total = answer.total;
  $("#content .section-head p").textContent = searchSubtitle(search.total, search.shown, search.upper);
  if (search.shown >= search.total || answer.hits.length === 0) control.closest(".search-more").remove();
  else control.disabled = false;
  prefetchResults(search);
  // The new rows start at the top of the view, below the toolbar.
  const added = list.children[first];
  if (added) {
    added.querySelector(".result-link").focus({ preventScroll: true });
    added.scrollIntoView({ block: "start" });
  }
  paintAudio();
}

// A new choice of scope or words runs the search shown again, and the control keeps the focus.
function searchAgain(controlId) {
  saveChange();
  searchFocus = controlId;
  return render();
}

function setSearchScope(scope) {
  state.search = normalizeSearchChoices({ ...state.search, scope });
  return searchAgain("search-scope");
}

function toggleWholeWords() {
  state.search = { ...state.search, wholeWords: !state.search.wholeWords };
  return searchAgain("search-whole");
}

function searchAllWords() {
  searchMode = "all";
  return gotoPage("search");
}

const rowData = (book, chapter, verse, translation) =>
  `data-book="${escapeHTML(book)}" data-chapter="${escapeHTML(chapter)}" ` +
  `data-verse="${escapeHTML(verse)}" data-translation="${escapeHTML(translation)}"`;

// A row's read-aloud control; while its verse is read, the control stops the reading.
const rowAudioHTML = (data, playing, translation) =>
  playing
    ? button("Stop audio", "stop", { quiet: true, symbol: "stop", extra: data })
    : button("Read aloud", "listen-result", listenConfig(translation, { quiet: true, symbol: "speaker", extra: data }));

// With `needles` (normalised search text), what they match in the text is marked; with `whole`,
// only where it is a whole word.
function resultHTML(book, chapter, verse, text, translation, note = "", needles = [], whole = false) {
  const data = rowData(book, chapter, verse, translation);
  const shown = needles.length ? markedHTML(text, needles, whole) : escapeHTML(cleanText(text));
  return (
    `<article class="result"><button type="button" class="result-link" data-action="open" ${data}>` +
    `<strong>${escapeHTML(labelFor(book, chapter, verse))} · ${escapeHTML(translation.toUpperCase())}</strong>` +
    `<span>${shown}</span></button>` +
    (note ? `<p class="result-note">${escapeHTML(note)}</p>` : "") +
    rowAudioHTML(data, false, translation) +
    `</article>`
  );
}
