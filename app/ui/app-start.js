// Start-up: the extension scripts have run, the document is read and normalized, the first page drawn.
"use strict";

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
