// Lectorna's base front end: markup helpers, the reading document and its writes, the router,
// the home page, the book list and the chapter reader. Extension scripts loaded after this one
// replace its global functions by name and change its shared tables in place, so the base
// calls those functions only through their global names.
"use strict";

// ---------------------------------------------------------------------------------------------
// Page frame, markup and notices

const $ = (selector, root = document) => root.querySelector(selector);

const ui = {
  content: $("#content"),
  nav: $("#navigation"),
  search: $("#search-input"),
  translation: $("#translation"),
  dialog: $("#verse-dialog"),
  notice: $("#notice"),
};

// The built-in translations the reader itself presents, by code; the translations module adds its own.
const versions = Object.fromEntries(
  builtInTranslations.filter((translation) => !translation.page.module).map((translation) => [translation.code, translation.page.label || translation.name]),
);

const icons = {
  home: '<path d="M3.5 10.5 12 3.5l8.5 7"/><path d="M5.5 9v11.5h13V9"/><path d="M10 20.5v-6h4v6"/>',
  book: '<path d="M2.5 5.5c3-1.6 6.3-1.6 9.5.6 3.2-2.2 6.5-2.2 9.5-.6v13.6c-3-1.5-6.3-1.5-9.5.6-3.2-2.1-6.5-2.1-9.5-.6Z"/><path d="M12 6.1v13.6"/>',
  companion: '<circle cx="12" cy="12" r="4"/><path d="M12 2.5v2.2M12 19.3v2.2M2.5 12h2.2M19.3 12h2.2M5.3 5.3l1.6 1.6M17.1 17.1l1.6 1.6M5.3 18.7l1.6-1.6M17.1 6.9l1.6-1.6"/>',
  plan: '<rect x="3.5" y="5" width="17" height="15.5" rx="2.2"/><path d="M3.5 9.8h17M8 3v4M16 3v4"/><path d="m9 15 2.2 2.2 4-4.2"/>',
  saved: '<path d="M6.5 3.5h11v17l-5.5-4-5.5 4Z"/>',
  settings: '<circle cx="12" cy="12" r="3"/><path d="M10.3 3h3.4l.5 2.6 1.7 1 2.5-.9 1.7 2.9-2 1.8v2l2 1.8-1.7 2.9-2.5-.9-1.7 1-.5 2.6h-3.4l-.5-2.6-1.7-1-2.5.9-1.7-2.9 2-1.8v-2l-2-1.8 1.7-2.9 2.5.9 1.7-1Z"/>',
  search: '<circle cx="10.5" cy="10.5" r="6.5"/><path d="m15.3 15.3 5.2 5.2"/>',
  speaker: '<path d="M3.5 9.5H7l4.5-4v13L7 14.5H3.5Z"/><path d="M15 9.2a4 4 0 0 1 0 5.6"/><path d="M17.8 6.4a8 8 0 0 1 0 11.2"/>',
  stop: '<rect x="6" y="6" width="12" height="12" rx="2.5"/>',
  left: '<path d="m14.5 6-6 6 6 6"/>',
  right: '<path d="m9.5 6 6 6-6 6"/>',
  check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
  close: '<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>',
};

function icon(name) {
  return `<svg class="icon" aria-hidden="true" focusable="false" viewBox="0 0 24 24">${icons[name] || ""}</svg>`;
}

const htmlEscapes = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

function escapeHTML(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"']/g, (character) => htmlEscapes[character]);
}

function cleanText(text) {
  return String(text ?? "").replace(/\s*¶\s*/g, " ").trim();
}

function button(label, action, config = {}) {
  let classes = "button";
  if (config.primary) classes += " primary";
  if (config.quiet) classes += " quiet";
  const extra = config.extra ? " " + config.extra : "";
  const disabled = config.disabled === true ? " disabled" : "";
  const symbol = config.symbol ? icon(config.symbol) : "";
  return `<button type="button" class="${classes}" data-action="${action}"${extra}${disabled}>${symbol}${escapeHTML(label)}</button>`;
}

function header(title, description) {
  const line = description ? `<p>${escapeHTML(description)}</p>` : "";
  return `<div class="section-head"><h1>${escapeHTML(title)}</h1>${line}</div>`;
}

// "1 chapter", "1,189 chapters": every count the page shows, grouped the same way.
function countLabel(count, word, plural = word + "s") {
  return `${count.toLocaleString("en-US")} ${count === 1 ? word : plural}`;
}

const noticeTime = 3200;
let noticeTimer = 0;

// While the modal dialog is open, the notice lives inside it: the dialog is in the top layer, and
// everything outside it is inert, to the pointer and to assistive technology alike.
function placeNotice() {
  const home = ui.dialog.open ? ui.dialog : document.body;
  if (ui.notice.parentElement !== home) home.append(ui.notice);
}

function notify(message) {
  placeNotice();
  ui.notice.textContent = message;
  ui.notice.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => {
    ui.notice.hidden = true;
  }, noticeTime);
}

const darkScheme = window.matchMedia("(prefers-color-scheme: dark)");

function applySettings() {
  let theme = state.theme;
  if (theme === "system") theme = darkScheme.matches ? "dark" : "light";
  document.documentElement.dataset.theme = theme;
  document.documentElement.style.setProperty("--reading-size", state.size + "px");
  ui.translation.value = state.translation;
}

function errorMessage(error) {
  return error && error.message ? error.message : String(error);
}

function errorHTML(error) {
  return `<p class="error" role="alert">${escapeHTML(errorMessage(error))}</p>`;
}

const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

// ---------------------------------------------------------------------------------------------
// Talking to the host; the write queue

async function api(path, options = {}) {
  const response = await fetch("api/" + path, options);
  if (!response.ok) {
    const text = (await response.text()).trim();
    throw new Error(text || "The request failed.");
  }
  if (response.status === 204) return null;
  return response.json();
}

// Engines refuse a keepalive request whose body passes 64 KiB of bytes, and count what other keepalive
// requests in flight hold against that quota; so the limit is in UTF-8 bytes, with a margin.
const keepaliveLimit = 55000;
const utf8 = new TextEncoder();
let savedWrites = Promise.resolve();

function putState(body, keepalive) {
  return api("state", { method: "PUT", headers: { "Content-Type": "application/json" }, body, keepalive });
}

// A refused keepalive request fails as a network error (a TypeError, where the host's own refusals
// are Errors with its text): the same whole document then goes once more without keepalive.
async function writeState(body) {
  if (utf8.encode(body).length < keepaliveLimit) {
    try {
      return await putState(body, true);
    } catch (error) {
      if (!(error instanceof TypeError)) throw error;
    }
  }
  return putState(body, false);
}

function persist() {
  const body = JSON.stringify(state);
  const write = () => writeState(body);
  savedWrites = savedWrites.then(write, write);
  return savedWrites;
}

function saveChange() {
  return persist().catch((error) => notify(errorMessage(error)));
}

// ---------------------------------------------------------------------------------------------
// Catalogue, keys and dates

const books = [];
const bookById = Object.create(null);
const chapters = [];
const chapterIndexes = Object.create(null);

function buildCatalogue(list) {
  for (const book of list) {
    books.push(book);
    bookById[book.id] = book;
    for (let chapter = 1; chapter <= book.chapters; chapter += 1) {
      chapterIndexes[chapterKey(book.id, chapter)] = chapters.length;
      chapters.push({ book: book.id, chapter });
    }
  }
}

const dayLength = 86400000;
const maxVerse = 176; // Psalm 119
const lastPlanStart = "9998-12-31";
const validMonths = [3, 6, 9, 12];
const readingSizes = [18, 21, 24, 28, 32];
const themes = ["light", "dark", "system"];
const noteLimit = 5000;
const highlightColors = ["yellow", "green", "blue", "pink", "purple"];

const padNumber = (number, width) => String(number).padStart(width, "0");

function isoLocal(now = new Date()) {
  return `${padNumber(now.getFullYear(), 4)}-${padNumber(now.getMonth() + 1, 2)}-${padNumber(now.getDate(), 2)}`;
}

function dayNumber(iso) {
  return Date.parse(iso + "T00:00:00Z") / dayLength;
}

function isoFromDay(day) {
  return new Date(day * dayLength).toISOString().slice(0, 10);
}

function validDate(iso) {
  if (typeof iso !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(iso)) return false;
  const day = dayNumber(iso);
  return Number.isFinite(day) && isoFromDay(day) === iso;
}

function dateLabel(iso) {
  return new Date(dayNumber(iso) * dayLength).toLocaleDateString("en-US", {
    weekday: "long",
    month: "long",
    day: "numeric",
    year: "numeric",
    timeZone: "UTC",
  });
}

function chapterKey(book, chapter) {
  return `${book}:${chapter}`;
}

function verseKey(book, chapter, verse) {
  return `${book}:${chapter}:${verse}`;
}

function labelFor(book, chapter, verse) {
  const name = bookById[book] ? bookById[book].name : book;
  return `${name} ${chapter}` + (verse ? `:${verse}` : "");
}

function validChapter(book, chapter) {
  const record = typeof book === "string" ? bookById[book] : undefined;
  return Boolean(record) && Number.isInteger(chapter) && chapter >= 1 && chapter <= record.chapters;
}

// ---------------------------------------------------------------------------------------------
// The reading document

let state;

const isObject = (value) => value !== null && typeof value === "object";

function normalizeState(raw) {
  const source = isObject(raw) ? raw : {};
  const translation = typeof source.translation === "string" && hasOwn(versions, source.translation) ? source.translation : "kjv";

  const marks = {};
  for (const [key, entry] of Object.entries(isObject(source.marks) ? source.marks : {})) {
    if (!isObject(entry)) continue;
    const parts = key.split(":");
    if (parts.length !== 3) continue;
    const chapter = Number(parts[1]);
    const verse = Number(parts[2]);
    if (!validChapter(parts[0], chapter) || !Number.isInteger(verse) || verse < 1 || verse > maxVerse) continue;
    const mark = {
      bookmark: entry.bookmark === true,
      highlight: entry.highlight === true,
      note: typeof entry.note === "string" ? entry.note.slice(0, noteLimit) : "",
      translation: typeof entry.translation === "string" && hasOwn(versions, entry.translation) ? entry.translation : translation,
      updated: Number.isFinite(entry.updated) ? entry.updated : 0,
    };
    // Yellow is written as no colour at all, so that a build without colours reads the same highlight.
    if (mark.highlight && typeof entry.color === "string" && entry.color !== "yellow" && highlightColors.includes(entry.color)) mark.color = entry.color;
    if (mark.bookmark || mark.highlight || mark.note) marks[verseKey(parts[0], chapter, verse)] = mark;
  }

  let position = null;
  const storedPosition = isObject(source.position) ? source.position : {};
  if (validChapter(storedPosition.book, storedPosition.chapter)) {
    const verse = storedPosition.verse;
    position = {
      book: storedPosition.book,
      chapter: storedPosition.chapter,
      verse: Number.isInteger(verse) && verse >= 0 && verse <= maxVerse ? verse : 0,
    };
  }

  const read = [];
  for (const key of Array.isArray(source.read) ? source.read : []) {
    if (typeof key === "string" && key in chapterIndexes && !read.includes(key)) read.push(key);
  }

  const completionDates = {};
  const storedDates = isObject(source.completionDates) ? source.completionDates : {};
  for (const key of read) {
    if (hasOwn(storedDates, key) && validDate(storedDates[key])) completionDates[key] = storedDates[key];
  }

  let plan = null;
  const storedPlan = isObject(source.plan) ? source.plan : {};
  if (validMonths.includes(storedPlan.months) && validDate(storedPlan.start) && dayNumber(storedPlan.start) <= dayNumber(lastPlanStart)) {
    plan = { months: storedPlan.months, start: storedPlan.start };
  }

  return {
    format: 1,
    translation,
    position,
    marks,
    read,
    completionDates,
    companion: normalizeCompanion(source.companion),
    plan,
    theme: themes.includes(source.theme) ? source.theme : "system",
    size: readingSizes.includes(source.size) ? source.size : 21,
    rate: Number.isInteger(source.rate) && source.rate >= -3 && source.rate <= 3 ? source.rate : 0,
    continueReading: source.continueReading === true,
    search: normalizeSearchChoices(source.search),
    sideBySide: typeof source.sideBySide === "string" && hasOwn(versions, source.sideBySide) ? source.sideBySide : null,
  };
}

// ---------------------------------------------------------------------------------------------
// Backups

const backupMarker = "Lectorna Windows";
const backupLimit = 4 * 1024 * 1024;
const downloadLifetime = 20000;

// Files the page saves. In the reader's window (its engine names itself Lectorna) the host puts a
// file into Downloads under a name of its own choosing, numbered rather than overwriting, and tells
// the page that name, or the failure, with the window event "orvane:download". A browser saves the
// file under the name the page gives it.
const inReaderWindow = /\bLectorna\b/.test(navigator.userAgent);
const downloadAnswerWait = 10000;
const pendingDownloads = [];

window.addEventListener("orvane:download", (event) => {
  if (!pendingDownloads.length) return;
  const detail = isObject(event.detail) ? event.detail : {};
  // The engine may have changed the suggested name; then the oldest save is the one answered.
  const at = Math.max(0, pendingDownloads.findIndex((entry) => entry.name === detail.suggested));
  const [entry] = pendingDownloads.splice(at, 1);
  entry.done(detail.failed === true ? null : typeof detail.name === "string" && detail.name ? detail.name : entry.name);
});

// Offers the file as a download; resolves with the name it is saved under, or null when the window
// could not save it. An answer the host does not give in time leaves the page's own name.
function saveFile(file, name, lifetime = downloadLifetime) {
  const url = URL.createObjectURL(file);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  // Outside an open modal dialog the page is inert.
  (ui.dialog.open ? ui.dialog : document.body).append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), lifetime);
  if (!inReaderWindow) return Promise.resolve(name);
  return new Promise((resolve) => {
    const entry = { name, done: resolve };
    pendingDownloads.push(entry);
    setTimeout(() => {
      const at = pendingDownloads.indexOf(entry);
      if (at < 0) return;
      pendingDownloads.splice(at, 1);
      resolve(name);
    }, downloadAnswerWait);
  });
}

async function exportBackup() {
  const backup = { app: backupMarker, ...state };
  const file = new Blob([JSON.stringify(backup, null, 2)], { type: "application/json" });
  const saved = await saveFile(file, `Lectorna-Backup-${isoLocal()}.json`);
  if (saved === null) throw new Error("The backup could not be saved.");
  notify(`Backup saved to Downloads as ${saved}.`);
}

async function importBackup(file) {
  if (!file) return;
  if (file.size > backupLimit) throw new Error("This backup exceeds 4 MB.");
  let backup;
  try {
    backup = JSON.parse(await file.text());
  } catch {
    throw new Error("This file is not a Lectorna backup.");
  }
  if (!isObject(backup) || backup.app !== backupMarker || backup.format !== 1 || !Array.isArray(backup.read)) {
    throw new Error("Choose a backup exported from Lectorna.");
  }
  if (!window.confirm("Replace the reading data currently on this computer with this backup?")) return;
  const previous = state;
  state = normalizeState(backup);
  try {
    await persist();
  } catch (error) {
    state = previous;
    throw error;
  }
  planDay = "";
  focusedThrough = 0;
  applySettings();
  await render();
  notify("Reading backup restored.");
}

// ---------------------------------------------------------------------------------------------
// Globals shared with the later pages

let page = "home";
let renderID = 0;
let currentVerses = [];
let query = ""; // the last toolbar search
let searchMode = "phrase"; // "all" once the reader asked for verses with all the words
let planDay = ""; // the plan day shown; empty for today
let savedTab = "bookmarks";
let speechStatus = { active: false, verse: 0 };
let speechRequest = 0;
let speechTimer = 0;

const defaultPosition = { book: "GEN", chapter: 1, verse: 0 };

const sections = [
  ["home", "Home", "home"],
  ["companion", "Daily Companion", "companion"],
  ["books", "Bible", "book"],
  ["plan", "Reading Plan", "plan"],
  ["saved", "Saved Verses", "saved"],
  ["settings", "Settings", "settings"],
];

// The home page's verse of the day, one row per day of the month; shared with the plan page.
const dailyVerses = [
  ["PSA", 46, 1], ["JHN", 3, 16], ["PRO", 3, 5], ["PHP", 4, 6], ["ROM", 8, 28], ["ISA", 41, 10],
  ["MAT", 11, 28], ["PSA", 23, 1], ["GAL", 5, 22], ["JHN", 14, 27], ["PSA", 119, 105], ["1CO", 13, 4],
  ["JAS", 1, 5], ["HEB", 11, 1], ["LAM", 3, 23], ["PSA", 121, 2], ["MIC", 6, 8], ["ROM", 12, 12],
  ["JOS", 1, 9], ["1PE", 5, 7], ["2CO", 12, 9], ["PHP", 4, 13], ["NUM", 6, 24], ["PSA", 34, 8],
  ["JHN", 8, 12], ["MAT", 5, 16], ["ISA", 40, 31], ["PSA", 27, 1], ["EPH", 4, 32], ["ROM", 15, 13],
  ["COL", 3, 16],
].map(([book, chapter, verse]) => ({ book, chapter, verse }));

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

// ---------------------------------------------------------------------------------------------
// Reading plans

// The same day of the month, `months` later; when that month is shorter, its last day.
function planEnd(plan) {
  const [year, month, day] = plan.start.split("-").map(Number);
  const reached = month - 1 + plan.months;
  const endYear = year + Math.floor(reached / 12);
  const endMonth = reached % 12;
  // setUTCFullYear, unlike Date.UTC, takes years below 100 as they are.
  const date = new Date(0);
  date.setUTCFullYear(endYear, endMonth + 1, 0);
  date.setUTCFullYear(endYear, endMonth, Math.min(day, date.getUTCDate()));
  return Math.round(date.getTime() / dayLength);
}

// Flooring offset × count / total at both ends gives every chapter to exactly one day,
// and days that differ by at most one chapter.
function assignedChapters(plan, day) {
  if (!plan) return [];
  const first = dayNumber(plan.start);
  const last = planEnd(plan);
  if (day < first || day > last) return [];
  const total = last - first + 1;
  const offset = day - first;
  const count = chapters.length;
  return chapters.slice(Math.floor((offset * count) / total), Math.floor(((offset + 1) * count) / total));
}

function submitHTML(label) {
  return `<button type="submit" class="button primary">${escapeHTML(label)}</button>`;
}

function planFormHTML(plan) {
  const months = optionsHTML(validMonths, plan ? plan.months : 6, (count) => `${count} months`);
  const start = plan ? plan.start : isoLocal();
  return (
    `<form id="plan-form" class="plan-form">` +
    `<label>Plan length<select name="months" class="control">${months}</select></label>` +
    `<label>Start date<input type="date" name="start" class="control" value="${escapeHTML(start)}" max="${lastPlanStart}" required></label>` +
    submitHTML(plan ? "Save plan" : "Start plan") +
    `</form>`
  );
}

function planProgressCard(extra = "") {
  return `<section class="card"><h2>Your progress</h2>${progressHTML()}${extra}</section>`;
}

function planChapterHTML(item) {
  const data = `data-book="${escapeHTML(item.book)}" data-chapter="${escapeHTML(item.chapter)}"`;
  const read = state.read.includes(chapterKey(item.book, item.chapter));
  const toggle = read
    ? button("Read", "plan-complete", { symbol: "check", extra: `${data} aria-pressed="true"` })
    : button("Mark read", "plan-complete", { extra: `${data} aria-pressed="false"` });
  return (
    `<li class="chapter-item"><button type="button" class="button chapter-link" data-action="open" ${data}>` +
    `${escapeHTML(labelFor(item.book, item.chapter))}</button>${toggle}</li>`
  );
}

function showPlan(id) {
  const plan = state.plan;
  if (!plan) {
    setContent(
      id,
      header("Reading Plan", "Choose how long you want to take to read the whole Bible.") +
        `<div class="grid-two"><section class="card">${planFormHTML(null)}</section>${planProgressCard()}</div>`,
    );
    return;
  }
  const first = dayNumber(plan.start);
  const last = planEnd(plan);
  const total = last - first + 1;
  const today = dayNumber(isoLocal());
  const wanted = validDate(planDay) ? dayNumber(planDay) : today;
  const selected = Math.min(Math.max(wanted, first), last);
  const assigned = assignedChapters(plan, selected);
  const done = assigned.filter((item) => state.read.includes(chapterKey(item.book, item.chapter))).length;
  const dayCard =
    `<section class="card"><h2>${selected === today ? "Today's reading" : "Daily reading"}</h2>` +
    `<div class="row">` +
    button("Previous day", "plan-step", { symbol: "left", extra: 'data-direction="-1"', disabled: selected === first }) +
    button("Next day", "plan-step", { symbol: "right", extra: 'data-direction="1"', disabled: selected === last }) +
    `</div><div class="row plan-date">` +
    `<input type="date" id="plan-day" class="control" aria-label="Reading date" min="${escapeHTML(plan.start)}" max="${isoFromDay(last)}" value="${isoFromDay(selected)}">` +
    button("Today", "plan-today", { quiet: true }) +
    `</div><p class="muted">Day ${(selected - first + 1).toLocaleString("en-US")} of ${total.toLocaleString("en-US")} · ` +
    `${done.toLocaleString("en-US")} of ${countLabel(assigned.length, "chapter")} read</p>` +
    `<ul class="chapter-list">${assigned.map(planChapterHTML).join("")}</ul></section>`;
  const change = `<details class="panel-gap"><summary>Change plan</summary>${planFormHTML(plan)}</details>`;
  const line = `${plan.months} months · ${dateLabel(plan.start)} to ${dateLabel(isoFromDay(last))}`;
  const html = header("Reading Plan", line) + `<div class="grid-two">${dayCard}${planProgressCard(change)}</div>`;
  if (!drawAroundPlanDate(id, html, isoFromDay(selected))) setContent(id, html);
}

// A new day is drawn around the reading date row already shown, which keeps its place: the field
// changes at every digit typed (the year 2 on the way to 2025), and a field drawn anew would take
// the rest of the typing away.
function drawAroundPlanDate(id, html, day) {
  const row = $("#content .plan-date");
  if (!row || id !== renderID) return false;
  const next = document.createElement("template");
  next.innerHTML = html;
  const fresh = next.content.querySelector(".plan-date");
  if (!fresh) return false;
  // The new markup takes the place of everything but the row and the boxes that hold it.
  for (let kept = row, drawn = fresh; kept !== ui.content; kept = kept.parentNode, drawn = drawn.parentNode) {
    for (const node of [...kept.parentNode.childNodes]) if (node !== kept) node.remove();
    const nodes = [...drawn.parentNode.childNodes];
    const at = nodes.indexOf(drawn);
    kept.before(...nodes.slice(0, at));
    kept.after(...nodes.slice(at + 1));
  }
  const field = row.querySelector("#plan-day");
  // Chromium starts the typing over when min or max is set, even to the value it has.
  for (const name of ["min", "max", "value"]) {
    const value = fresh.querySelector("#plan-day").getAttribute(name);
    if (field.getAttribute(name) !== value) field.setAttribute(name, value);
  }
  // A date being typed stays as typed (a day moved into the plan would end the typing); the field
  // shows the day drawn once the focus leaves it.
  if (document.activeElement === field) field.addEventListener("blur", showDrawnPlanDay, { once: true });
  else if (field.value !== day) field.value = day;
  return true;
}

// An emptied field stays empty, so that the step buttons still refuse it.
function showDrawnPlanDay(event) {
  const field = event.target;
  if (validDate(field.value) && field.value !== field.defaultValue) field.value = field.defaultValue;
}

// The step buttons are drawn afresh with the day, so a step taken from one of them hands the
// focus to its new copy, or to the other button once the plan's first or last day disables it.
async function stepPlanDay(direction) {
  const shown = $("#plan-day");
  if (!shown || !validDate(shown.value)) throw new Error("Choose a reading date first.");
  planDay = isoFromDay(dayNumber(shown.value) + direction);
  const fromStep = document.activeElement instanceof Element && document.activeElement.matches('#content [data-action="plan-step"]');
  await render();
  if (!fromStep || page !== "plan") return;
  const steps = [...document.querySelectorAll('#content [data-action="plan-step"]')];
  const same = steps.find((step) => dataNumber(step.dataset.direction) === direction);
  const next = same && !same.disabled ? same : steps.find((step) => !step.disabled);
  if (next) next.focus();
}

async function savePlan(data) {
  const months = Number(data.get("months"));
  const start = String(data.get("start") ?? "");
  if (!validMonths.includes(months) || !validDate(start) || start > lastPlanStart) {
    notify("Enter a valid plan length and starting date.");
    return;
  }
  state.plan = { months, start };
  planDay = "";
  await saveChange();
  return render();
}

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

// ---------------------------------------------------------------------------------------------
// Read-aloud: the host speaks; the page starts, stops and watches it

const speechPoll = 300;
let speechSource = null; // book, chapter, verse and translation of the last reading started, with its request
// The translations no installed voice speaks, as the host's status tells; their Read aloud is
// offered disabled, with the reason.
let voiceless = new Set();
const noVoiceReason = "A matching espeak-ng voice for this Bible language is not installed.";

function listenConfig(translation, config) {
  if (!voiceless.has(translation)) return config;
  return { ...config, disabled: true, extra: `${config.extra || ""} title="${escapeHTML(noVoiceReason)}"`.trim() };
}

// A new list is painted at once into the controls shown.
function learnVoices(status) {
  if (!Array.isArray(status.voiceless)) return;
  const next = new Set(status.voiceless.filter((code) => typeof code === "string"));
  if (next.size === voiceless.size && [...next].every((code) => voiceless.has(code))) return;
  voiceless = next;
  paintAudio();
}

async function playSpeech(book, chapter, verse, translation) {
  speechRequest += 1;
  const request = speechRequest;
  clearTimeout(speechTimer);
  closeVerse();
  const status = await api("speech", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ book, chapter, verse, translation, rate: state.rate }),
  });
  if (request === speechRequest) speechSource = { book, chapter, verse, translation, request };
  updateSpeech(status, request);
}

// A page loaded while the host reads (a reload mid-reading) takes the reading over: its controls
// offer Stop and it polls until the reading ends. A start or stop made meanwhile wins.
function learnSpeech() {
  const request = speechRequest;
  api("speech").then(
    (status) => {
      learnVoices(status);
      if (status.active) updateSpeech(status, request);
    },
    () => {}, // the page stays idle, as it starts
  );
}

function stopSpeech() {
  speechRequest += 1;
  const request = speechRequest;
  clearTimeout(speechTimer);
  api("speech", { method: "DELETE" }).then(
    (status) => updateSpeech(status, request),
    (error) => notify(errorMessage(error)),
  );
}

// A status of an older start or stop is dropped, and so is the failure of its poll.
function updateSpeech(status, request) {
  if (request !== speechRequest) return;
  const wasActive = speechStatus.active === true;
  speechStatus = status;
  learnVoices(status);
  paintAudio();
  if (status.error) notify(status.error);
  if (!status.active) {
    if (wasActive && !status.error) readOn(request);
    return;
  }
  speechTimer = setTimeout(() => {
    api("speech").then(
      (next) => updateSpeech(next, request),
      (error) => {
        if (request === speechRequest) notify(errorMessage(error));
      },
    );
  }, speechPoll);
}

// "Keep reading into the next chapter": a chapter read to its end by itself goes on with the next one,
// which the reader then shows, when the reader still shows the chapter that was read.
function readOn(request) {
  const source = speechSource;
  if (!state.continueReading || !source || source.request !== request || source.verse !== 0) return;
  const place = currentPlace();
  if (page !== "reader" || place.book !== source.book || place.chapter !== source.chapter || state.translation !== source.translation) return;
  const next = chapters[chapterIndexes[chapterKey(source.book, source.chapter)] + 1];
  if (!next) return;
  return openChapter(next.book, next.chapter, 0, source.translation)
    .then(() => {
      // Only when the next chapter was shown, and nothing else was asked for meanwhile.
      const now = currentPlace();
      if (speechRequest !== request || page !== "reader" || now.book !== next.book || now.chapter !== next.chapter) return;
      return playSpeech(next.book, next.chapter, 0, source.translation);
    })
    .catch((error) => notify(errorMessage(error)));
}

const audioControl = (active) =>
  active ? button("Stop audio", "stop", { symbol: "stop" }) : button("Read aloud", "listen", listenConfig(state.translation, { symbol: "speaker" }));

// Whether a search or saved-verses row is the verse being read.
function rowPlaying(data, active) {
  const source = speechSource;
  return (
    active &&
    source !== null &&
    data.book === source.book &&
    Number(data.chapter) === source.chapter &&
    data.translation === source.translation &&
    Number(data.verse) === speechStatus.verse
  );
}

// Puts new markup in the control's place; keyboard focus moves to its successor.
function replaceControl(control, html) {
  const focused = document.activeElement === control;
  const holder = control.parentElement;
  const index = Array.prototype.indexOf.call(holder.children, control);
  control.outerHTML = html;
  if (focused && holder.children[index]) holder.children[index].focus();
}

function paintAudio() {
  const active = speechStatus.active === true;
  const listen = document.getElementById("devotion-listen");
  const stop = document.getElementById("devotion-stop");
  if (listen && stop) {
    // The keyboard focus follows from the button being hidden to the one being shown.
    const focused = document.activeElement === (active ? listen : stop);
    listen.hidden = active;
    stop.hidden = !active;
    if (focused) (active ? stop : listen).focus();
  }
  for (const row of document.querySelectorAll("#content .result")) {
    const control = row.querySelector('[data-action="listen-result"], [data-action="stop"]');
    if (!control) continue;
    const playing = rowPlaying(control.dataset, active);
    row.classList.toggle("playing", playing);
    const { book, chapter, verse, translation } = control.dataset;
    if (playing === (control.dataset.action === "stop") && (playing || control.disabled === voiceless.has(translation))) continue;
    replaceControl(control, rowAudioHTML(rowData(book, chapter, verse, translation), playing, translation));
  }
  if (page !== "reader") return;
  const slot = document.getElementById("chapter-audio");
  const wanted = active ? "stop" : "listen";
  const shown = slot && slot.firstElementChild;
  if (shown && (shown.dataset.action !== wanted || (!active && shown.disabled !== voiceless.has(state.translation)))) replaceControl(shown, audioControl(active));
  for (const element of document.querySelectorAll(".verse.playing")) element.classList.remove("playing");
  if (active && speechStatus.verse) {
    const element = document.getElementById("verse-" + speechStatus.verse);
    if (element) element.classList.add("playing");
  }
}

// ---------------------------------------------------------------------------------------------
// Settings page

const themeChoices = ["system", "light", "dark"];
const rateLabel = (rate) => (rate === 0 ? "Normal" : rate > 0 ? `+${rate}` : String(rate));

function showSettings(id) {
  const themeOptions = optionsHTML(themeChoices, state.theme, (theme) => theme[0].toUpperCase() + theme.slice(1));
  const sizeOptions = optionsHTML(readingSizes, state.size);
  const rateOptions = optionsHTML([-3, -2, -1, 0, 1, 2, 3], state.rate, rateLabel);
  const preferences =
    `<section class="card"><h2>Reading preferences</h2><form id="settings-form" class="settings-form">` +
    `<label>Appearance<select name="theme" class="control">${themeOptions}</select></label>` +
    `<label>Text size<select name="size" class="control">${sizeOptions}</select></label>` +
    `<label>Read-aloud speed<select name="rate" class="control">${rateOptions}</select></label>` +
    `<label class="check-label"><input type="checkbox" name="continue"${state.continueReading ? " checked" : ""}>Keep reading into the next chapter</label>` +
    submitHTML("Save preferences") +
    `</form></section>`;
  const data =
    `<section class="card"><h2>Reading data</h2>` +
    `<p class="muted">Your progress, saved verses and preferences are stored on this computer. A backup can restore those items in Lectorna on any computer.</p>` +
    `<div class="row">${button("Export backup", "export")}${button("Restore backup", "import")}</div>` +
    `<input type="file" id="backup-file" accept=".json,application/json" hidden>` +
    `<div class="panel-gap"><h3>Offline translations</h3>` +
    `<p class="muted">King James Version (KJV)<br>World English Bible (WEB)<br>American Standard Version, 1901 (ASV)</p></div>` +
    `<div class="panel-gap"><h3>Lectorna 1.1.0</h3><p class="muted">Linux Edition<br>Created by Orvane</p></div>` +
    `</section>`;
  setContent(id, header("Settings") + `<div class="grid-two">${preferences}${data}${shortcutsHTML()}</div>`);
}

// Keys are shown as keys; the mouse's buttons by name.
const shortcuts = [
  [["Ctrl", "K"], "Search, or go to a reference"],
  [["←"], "Previous chapter, in the reader"],
  [["→"], "Next chapter, in the reader"],
  [["Alt", "←"], "Back to the page or chapter before"],
  [["Alt", "→"], "Forward again"],
  ["Mouse back and forward buttons", "Back and forward, as Alt+← and Alt+→"],
  [["Tab"], "At the top of a chapter: Skip to text"],
];

function shortcutsHTML() {
  const rows = shortcuts
    .map(([keys, what]) => {
      const shown = Array.isArray(keys) ? keys.map((key) => `<kbd>${escapeHTML(key)}</kbd>`).join("+") : escapeHTML(keys);
      return `<dt>${shown}</dt><dd>${escapeHTML(what)}</dd>`;
    })
    .join("");
  return `<section class="card keyboard-shortcuts"><h2>Keyboard shortcuts</h2><dl class="shortcut-list">${rows}</dl></section>`;
}

// The selectors change nothing until the form is saved.
async function savePreferences(data) {
  state.theme = String(data.get("theme"));
  state.size = Number(data.get("size"));
  state.rate = Number(data.get("rate"));
  state.continueReading = data.get("continue") === "on";
  applySettings();
  await persist();
  notify("Preferences saved.");
}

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

function progressHTML() {
  const count = state.read.length;
  const total = chapters.length;
  const percent = total ? (100 * count) / total : 0;
  const figure = percent.toLocaleString("en-US", { maximumFractionDigits: 1 });
  return (
    `<div class="row spread"><strong>${count.toLocaleString("en-US")} of ${total.toLocaleString("en-US")} chapters</strong>` +
    `<span class="muted">${figure}%</span></div>` +
    `<progress class="progress" value="${count}" max="${total}" aria-label="Bible chapters read"></progress>`
  );
}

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

const optionsHTML = (values, selected, label = (value) => value) =>
  values.map((value) => `<option value="${escapeHTML(value)}"${value === selected ? " selected" : ""}>${escapeHTML(label(value))}</option>`).join("");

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

// ---------------------------------------------------------------------------------------------
// Start-up

// Extension point: settles once the extension scripts know what the host holds beyond the built-in
// tables (the translations module replaces it), before the document is read and normalized.
async function translationsReady() {}

// Deferred scripts all run before DOMContentLoaded, so after this the extension scripts have run.
const scriptsLoaded = new Promise((resolve) => document.addEventListener("DOMContentLoaded", resolve, { once: true }));

// The entry the page was opened at; a page loaded again (its process ended) comes back to it.
function startHistory() {
  history.scrollRestoration = "manual";
  const entry = history.state;
  if (validEntry(entry)) {
    if (entry.page === "reader") state.position = { book: entry.book, chapter: entry.chapter, verse: entry.verse };
    if (entry.page === "search") [query, searchMode] = [entry.query, entry.mode];
    page = entry.page;
    shownEntry = entry;
    return;
  }
  // Back from the first page would leave the reader (in a browser, for the page before it).
  shownEntry = { ...withID(entryOf(page)), first: true };
  writeEntry(shownEntry, true);
}

async function boot() {
  try {
    $("#search-icon").innerHTML = icon("search");
    ui.translation.innerHTML = Object.entries(versions)
      .map(([code, name]) => `<option value="${code}" title="${escapeHTML(name)}">${code.toUpperCase()}</option>`)
      .join("");
    buildCatalogue(await api("books"));
    await scriptsLoaded;
    await translationsReady();
    state = normalizeState(await api("state"));
    applySettings();
    if (location.hash === "#companion") page = "companion";
    startHistory();
    installListeners();
    learnSpeech();
    await render();
  } catch (error) {
    ui.content.innerHTML = errorHTML(error);
  }
}

boot();
