// Lectorna's base front end, in classic scripts sharing one global scope, loaded in this order:
// app.js (the page frame, markup helpers and notices), app-state.js (the host, the reading document
// and its writes), app-search.js, app-plans.js, app-verses.js, app-speech.js, app-settings.js,
// app-router.js (router, history, dispatchers, home), app-reader.js (chapters, books, reader) and
// app-start.js. Extension scripts loaded after them replace their global functions by name and
// change their shared tables in place, so the base calls those functions only through their
// global names, and no part calls another's functions while it loads.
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

// Markup helpers the pages share.
const optionsHTML = (values, selected, label = (value) => value) =>
  values.map((value) => `<option value="${escapeHTML(value)}"${value === selected ? " selected" : ""}>${escapeHTML(label(value))}</option>`).join("");

function submitHTML(label) {
  return `<button type="submit" class="button primary">${escapeHTML(label)}</button>`;
}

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

const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
