// The base front end's talk with the host (the write queue), the catalogue, keys and dates, the
// reading document and its backups, and the globals the later pages share.
"use strict";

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
