// Translations module: the Igbo, Hausa, Yoruba and French editions in every picker and list, the
// translations the user added from files (as the host lists them), the credit line that travels
// with a verse of an openly licensed edition, the Translations and credits cards on the Settings
// page and the release label. It runs once, when loaded, before the document is read.
"use strict";

(() => {
  const rightsHolder = "Biblica, Inc.";
  const licence = "CC BY-SA 4.0";
  const licenceAddress = "https://creativecommons.org/licenses/by-sa/4.0/";
  const openLicenceSite = "https://open.bible";

  // The editions added here (tools/translation-sources.json), in the order of the picker. Which of them have text, built in or
  // added from a file, the host tells (api/translations).
  const editions = builtInTranslations
    .filter((translation) => translation.page.module === "translations")
    .map((translation) => ({ code: translation.code, ...translation.page }));

  const rightsPart = (edition) => `© ${edition.years} ${rightsHolder}`;
  const credits = Object.create(null);
  for (const edition of editions) {
    versions[edition.code] = edition.label;
    if (edition.years) credits[edition.code] = [rightsPart(edition), licence, openLicenceSite].join(" · ");
  }

  window.orvaneTranslationCredit = (code) => (typeof code === "string" && code in credits ? credits[code] : "");

  // Translations added from files, by code, as the host lists them.
  const added = new Map();
  // The codes whose text is built in, once the host has told. Until then, or where it cannot, no
  // edition counts as missing and a choice of one is reported where its text is needed.
  let builtIn = null;
  let missing = new Set();

  const pickerText = (code) => code.toUpperCase() + (missing.has(code) ? " (not installed)" : "");

  // The base filled the picker with its own three codes before this script ran.
  const picker = ui.translation;
  function refreshPicker() {
    if (builtIn) missing = new Set(Object.keys(versions).filter((code) => !builtIn.has(code) && !added.has(code)));
    if (!picker) return;
    const chosen = picker.value;
    picker.innerHTML = Object.entries(versions)
      .map(([code, name]) => `<option value="${escapeHTML(code)}" title="${escapeHTML(name)}">${escapeHTML(pickerText(code))}</option>`)
      .join("");
    if (hasOwn(versions, chosen)) picker.value = chosen;
  }
  refreshPicker();

  const slots = new Set(["ibo", "yor"]);
  const creditOf = (translation) => [translation.copyright, translation.licence].filter(Boolean).join(" · ");

  function forgetChapters(code) {
    for (const key of [...chapterCache.keys()]) if (key.startsWith(code + ":")) chapterCache.delete(key);
  }

  // An Igbo or Yoruba text fills its edition's place, with that edition's label and credit.
  function registerAdded(translation) {
    added.set(translation.code, translation);
    forgetChapters(translation.code);
    if (slots.has(translation.code)) return;
    versions[translation.code] = translation.label;
    if (translation.attribution && creditOf(translation)) credits[translation.code] = creditOf(translation);
    else delete credits[translation.code];
  }

  function unregisterAdded(code) {
    added.delete(code);
    forgetChapters(code);
    if (slots.has(code)) return;
    delete versions[code];
    delete credits[code];
  }

  const hostList = api("translations").catch(() => null); // an older host: every edition is offered
  const previousReady = translationsReady;
  translationsReady = async function () {
    await previousReady();
    const list = await hostList;
    if (isObject(list) && Array.isArray(list.translations)) {
      builtIn = new Set(list.translations.filter((t) => !t.added).map((t) => t.code));
      for (const translation of list.translations) if (translation.added) registerAdded(translation);
    }
    refreshPicker();
  };

  // The edition's own name: the label before its rights holder, or the code of an English one.
  const nameOf = (code) => (versions[code].includes(" — ") ? versions[code].split(" — ")[0] : code.toUpperCase());
  const numberWords = ["No", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten", "Eleven", "Twelve"];

  function editionsAvailable() {
    const count = Object.keys(versions).filter((code) => !missing.has(code)).length;
    const figure = count < numberWords.length ? numberWords[count] : count.toLocaleString("en-US");
    return `${figure} ${count === 1 ? "edition" : "editions"} available without internet.`;
  }

  function descriptionOf(edition) {
    if (!edition.years) return `${edition.title} · Public Domain.`;
    const terms = `${edition.title} · ${rightsPart(edition)} · ${licence}.`;
    const notes = [added.has(edition.code) ? "Added from a file on this computer." : edition.note, missing.has(edition.code) ? "Its text is not included in this build." : ""];
    return [terms, ...notes.filter(Boolean)].join(" ");
  }

  function addedDescription(translation) {
    const parts = [translation.label, translation.copyright, translation.licence].filter(Boolean);
    return `${parts.join(" · ")}. Added from a ${translation.format} file on this computer.`;
  }

  function creditsCardHTML() {
    const rows = [
      ...builtInTranslations.filter((translation) => translation.page.credit).map((translation) => [translation.page.term, translation.page.credit]),
      ...editions.map((edition) => [edition.term, descriptionOf(edition)]),
      ...[...added.values()].filter((t) => !slots.has(t.code)).map((t) => [t.code.toUpperCase(), addedDescription(t)]),
    ];
    const list = rows.map(([term, description]) => `<dt>${escapeHTML(term)}</dt><dd>${escapeHTML(description)}</dd>`).join("");
    const sources = editions.map((edition) => escapeHTML(edition.source)).join(" · ");
    return (
      `<section id="translation-credits" class="card translation-credits"><h2 tabindex="-1">Offline Bible translations and credits</h2>` +
      `<p class="muted">${escapeHTML(editionsAvailable())} Your plan progress, notes, bookmarks and highlights remain saved across translations. Compare the same verse across editions using Compare translations.</p>` +
      `<dl>${list}</dl>` +
      `<p>Original work available for free from ${escapeHTML(rightsHolder)} at <strong>www.biblica.com</strong> and <strong>open.bible</strong>. ` +
      `Bible text is supplied under Creative Commons Attribution–ShareAlike 4.0 (${escapeHTML(licenceAddress)}). ` +
      `The text-only verse layout is an adaptation of the USFM source; original typesetting and study notes are omitted. ` +
      `Transformed Bible text is redistributed under the same CC BY-SA 4.0 licence. ` +
      `Orvane does not claim ownership of these Bible translations.</p>` +
      `<p class="muted">Audio uses the espeak-ng voices installed for the selected language. If a matching voice is unavailable, you will be prompted rather than hearing an incorrect English voice.</p>` +
      `<p class="muted">Sources and copyright: ${sources}</p></section>`
    );
  }

  // The Translations card: adding from a file or an installed SWORD Bible, and removing.
  const uploadLimit = 64 * 1024 * 1024;
  const tooLarge = "This file is larger than 64 MB.";
  const cannotAdd = "The translation could not be added.";
  let uploading = false;

  function addedListHTML() {
    if (added.size === 0) return `<p class="muted">No translation added yet.</p>`;
    const rows = [...added.values()].map((t) => {
      const label = slots.has(t.code) ? versions[t.code] : t.label;
      return (
        `<li class="row"><span><strong>${escapeHTML(t.code.toUpperCase())}</strong> ${escapeHTML(label)}</span>` +
        `${button("Remove", "remove-translation", { quiet: true, extra: `data-code="${escapeHTML(t.code)}"` })}</li>`
      );
    });
    return `<ul class="translation-list" id="added-translations">${rows.join("")}</ul>`;
  }

  function installedListHTML(modules) {
    if (modules.length === 0) return `<p class="muted">No other SWORD Bible is installed on this computer.</p>`;
    const rows = modules.map(
      (m) =>
        `<li class="row"><span><strong>${escapeHTML(m.module)}</strong> ${escapeHTML(m.label)}</span>` +
        `${button("Add", "add-installed-translation", { quiet: true, extra: `data-module="${escapeHTML(m.module)}"` })}</li>`,
    );
    return `<ul class="translation-list">${rows.join("")}</ul>`;
  }

  function translationsCardHTML() {
    return (
      `<section id="translation-files" class="card translation-files"><h2 tabindex="-1">Translations</h2>` +
      `<p class="muted">Add a Bible from a USFM download (.zip or .tar.gz of .usfm books) or a SWORD module (.zip). Igbo and Yorùbá texts take their editions' places.</p>` +
      `<div class="row"><label>Language<select id="translation-slot" class="control">` +
      `<option value="">As the file says</option><option value="ibo">Igbo</option><option value="yor">Yorùbá</option></select></label>` +
      `${button("Add from file…", "add-translation-file")}</div>` +
      `<input type="file" id="translation-file" accept=".zip,.gz,.tgz,.usfm,.sfm,.SFM" hidden>` +
      `<progress class="progress" id="translation-progress" max="100" value="0" aria-label="Adding the translation" hidden></progress>` +
      `<div class="translation-group"><h3>Added translations</h3>${addedListHTML()}</div>` +
      `<div class="translation-group"><h3>SWORD Bibles on this computer</h3><div id="installed-bibles"><p class="muted">Looking for SWORD Bibles…</p></div></div>` +
      `</section>`
    );
  }

  // What `lectorna --add-translation` or another window changed since the page last asked.
  async function syncAdded(id) {
    const list = ((await api("translations")).translations || []).filter((t) => t.added);
    const codes = new Set(list.map((t) => t.code));
    const changed = list.some((t) => !added.has(t.code)) || [...added.keys()].some((code) => !codes.has(code));
    if (!changed || id !== renderID) return;
    for (const code of [...added.keys()]) if (!codes.has(code)) unregisterAdded(code);
    for (const translation of list) registerAdded(translation);
    refreshPicker();
    const group = $("#added-translations") ? $("#added-translations").parentElement : $(".translation-files .translation-group");
    if (group) group.innerHTML = `<h3>Added translations</h3>${addedListHTML()}`;
  }

  async function showInstalled(id) {
    let html;
    try {
      await syncAdded(id);
      html = installedListHTML((await api("translations/installed")).modules || []);
    } catch (error) {
      html = errorHTML(error);
    }
    const slot = $("#installed-bibles");
    if (id === renderID && slot) slot.innerHTML = html;
  }

  function noticeAdded(translation) {
    const label = slots.has(translation.code) ? versions[translation.code] : translation.label;
    let text = `${label} added as ${translation.code.toUpperCase()}.`;
    if (translation.leftOut > 0) text += ` ${translation.leftOut} books outside the 66 were left out.`;
    notify(text);
  }

  function afterAdding(translation) {
    registerAdded(translation);
    refreshPicker();
    noticeAdded(translation);
    return render();
  }

  function uploadTranslation(file, slot) {
    const bar = $("#translation-progress");
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      const parameters = new URLSearchParams({ name: file.name });
      if (slot) parameters.set("slot", slot);
      request.open("PUT", "api/translations?" + parameters);
      request.setRequestHeader("Content-Type", "application/octet-stream");
      request.upload.addEventListener("progress", (event) => {
        if (bar && event.lengthComputable) bar.value = Math.round((event.loaded / event.total) * 100);
      });
      request.addEventListener("load", () => {
        if (request.status === 200) resolve(JSON.parse(request.responseText));
        else reject(new Error(request.responseText.trim() || cannotAdd));
      });
      request.addEventListener("error", () => reject(new Error(cannotAdd)));
      if (bar) {
        bar.value = 0;
        bar.hidden = false;
      }
      request.send(file);
    });
  }

  async function addFromFile(file) {
    if (!file) return;
    if (file.size > uploadLimit) return notify(tooLarge);
    if (uploading) return;
    uploading = true;
    const slot = $("#translation-slot") ? $("#translation-slot").value : "";
    try {
      await afterAdding(await uploadTranslation(file, slot));
    } finally {
      uploading = false;
      const bar = $("#translation-progress");
      if (bar) bar.hidden = true;
    }
  }

  clickActions["add-translation-file"] = () => {
    const input = $("#translation-file");
    if (input) input.click();
  };
  clickActions["add-installed-translation"] = async (data, control) => {
    const slot = $("#translation-slot") ? $("#translation-slot").value : "";
    control.disabled = true;
    try {
      const body = JSON.stringify({ module: control.dataset.module, slot });
      await afterAdding(await api("translations/installed", { method: "POST", headers: { "Content-Type": "application/json" }, body }));
    } finally {
      control.disabled = false;
    }
  };
  clickActions["remove-translation"] = async (data, control) => {
    const code = control.dataset.code;
    const translation = added.get(code);
    if (!translation) return;
    const label = slots.has(code) ? versions[code] : translation.label;
    if (!window.confirm(`Remove ${label} (${code.toUpperCase()}) from this computer? Your notes, bookmarks and highlights stay.`)) return;
    await api("translations?" + new URLSearchParams({ code }), { method: "DELETE" });
    unregisterAdded(code);
    if (state.translation === code && !hasOwn(versions, code)) state.translation = "kjv";
    refreshPicker();
    saveChange();
    notify(`${label} removed.`);
    return render();
  };
  changeHandlers["translation-file"] = (control) => {
    const file = control.files && control.files[0];
    control.value = ""; // so that the same file can be chosen again
    return addFromFile(file);
  };

  const previousSettings = showSettings;
  showSettings = function (id) {
    previousSettings(id);
    if (id !== renderID) return;
    const grid = $(".grid-two", ui.content);
    if (!grid) return;
    grid.insertAdjacentHTML("beforeend", creditsCardHTML());
    // Below the grid, across the page: the grid's cards stay as they are.
    grid.insertAdjacentHTML("afterend", translationsCardHTML());
    showInstalled(id);
    const offline = $(".panel-gap .muted", ui.content);
    if (offline && offline.textContent.includes("King James Version")) {
      offline.textContent = Object.keys(versions).filter((code) => !missing.has(code)).map(nameOf).join(" · ");
    }
    for (const heading of ui.content.querySelectorAll(".panel-gap h3")) {
      if (heading.textContent.includes("Lectorna")) heading.textContent = "Lectorna 1.4.0";
    }
  };

  // -------------------------------------------------------------------------------------------
  // A missing edition chosen in the picker: the choice is explained under the picker and not
  // taken, so no page turns into errors. One already stored still opens, as before.

  function explainMissing(code) {
    hideExplanation();
    const toolbar = $(".toolbar");
    if (!toolbar) return;
    toolbar.insertAdjacentHTML(
      "beforeend",
      `<p id="translation-missing" class="translation-missing" role="alert">${escapeHTML(`${nameOf(code)} is not included in this build.`)} ` +
        `<button type="button" class="link-button" data-action="translation-files">Add a translation</button></p>`,
    );
  }

  function hideExplanation() {
    const shown = $("#translation-missing");
    if (shown) shown.remove();
  }

  async function showTranslationsCard() {
    await gotoPage("settings");
    const card = $("#translation-files");
    if (!card || page !== "settings") return;
    card.scrollIntoView({ block: "start" });
    card.querySelector("h2").focus({ preventScroll: true });
  }

  const previousChange = onChange;
  onChange = function (event) {
    const control = event.target;
    if (state && control === picker && missing.has(control.value)) {
      const code = control.value;
      control.value = state.translation;
      explainMissing(code);
      return;
    }
    if (state && control === picker) hideExplanation();
    return previousChange(event);
  };

  const previousClick = onClick;
  onClick = function (event) {
    const control = event.target instanceof Element ? event.target.closest("button") : null;
    if (state && control && control.dataset.action === "translation-files") {
      hideExplanation();
      return showTranslationsCard();
    }
    return previousClick(event);
  };

  const previousRender = render;
  render = function (options) {
    hideExplanation();
    return previousRender(options);
  };
})();
