// Translations module: the Igbo, Hausa, Yoruba and French editions in every picker and list, the
// credit line that travels with a verse of an openly licensed edition, the credits card on the
// Settings page and the release label. It runs once, when loaded, before the document is read.
"use strict";

(() => {
  const rightsHolder = "Biblica, Inc.";
  const licence = "CC BY-SA 4.0";
  const licenceAddress = "https://creativecommons.org/licenses/by-sa/4.0/";
  const openLicenceSite = "https://open.bible";

  // The editions added here, in the order of the picker. Which of them this build holds the text
  // of, the host tells (api/translations).
  const editions = [
    {
      code: "ibo",
      label: "Igbo — Biblica Contemporary Igbo Bible",
      term: "IGBO",
      title: "Baịbụlụ Nsọ nʼIgbo Ndị Ugbu a",
      years: "2020",
      source: "https://ebible.org/ibo/copr.htm",
    },
    {
      code: "hau",
      label: "Hausa — Biblica Contemporary Hausa Bible",
      term: "HAUSA",
      title: "Buɗaɗɗen Littafi Mai Tsarki, Sabon Rai Don Kowa",
      years: "2020",
      source: "https://ebible.org/hausa/copr.htm",
      // The licence asks an adapted work to say what was changed.
      note:
        "Adapted: the verses are renumbered from the original versification to the English one, and " +
        "2 Corinthians 13:14, missing from the source, is absent. Biblica does not necessarily endorse these changes.",
    },
    {
      code: "yor",
      label: "Yorùbá — Biblica Contemporary Yoruba Bible",
      term: "YORÙBÁ",
      title: "Bíbélì Mímọ́ ní Èdè Yorùbá Òde-Òní",
      years: "2009, 2017",
      source: "https://ebible.org/yor/copr.htm",
    },
    { code: "fra", label: "Français — Louis Segond 1910", term: "FRANÇAIS", title: "Louis Segond 1910", source: "https://ebible.org/fraLSG/copr.htm" },
  ];

  const rightsPart = (edition) => `© ${edition.years} ${rightsHolder}`;
  const credits = Object.create(null);
  for (const edition of editions) {
    versions[edition.code] = edition.label;
    if (edition.years) credits[edition.code] = [rightsPart(edition), licence, openLicenceSite].join(" · ");
  }

  window.orvaneTranslationCredit = (code) => (typeof code === "string" && code in credits ? credits[code] : "");

  // The editions whose text this build lacks, as the host tells. Until it has told, or where it
  // cannot, none counts as missing and a choice of one is reported where its text is needed.
  let missing = new Set();

  const pickerText = (code) => code.toUpperCase() + (missing.has(code) ? " (not installed)" : "");

  // The base filled the picker with its own three codes before this script ran.
  const picker = ui.translation;
  function fillPicker() {
    if (!picker) return;
    const chosen = picker.value;
    picker.innerHTML = Object.entries(versions)
      .map(([code, name]) => `<option value="${escapeHTML(code)}" title="${escapeHTML(name)}">${escapeHTML(pickerText(code))}</option>`)
      .join("");
    if (hasOwn(versions, chosen)) picker.value = chosen;
  }
  fillPicker();

  api("translations").then(
    (answer) => {
      if (!isObject(answer) || !Array.isArray(answer.present)) return;
      missing = new Set(Object.keys(versions).filter((code) => !answer.present.includes(code)));
      fillPicker();
      if (state && page === "settings") render();
    },
    () => {}, // an older host: every edition is offered as before
  );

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
    const notes = [edition.note, missing.has(edition.code) ? "Its text is not included in this build." : ""].filter(Boolean);
    return [terms, ...notes].join(" ");
  }

  function creditsCardHTML() {
    const rows = [
      ["KJV", "King James Version · public domain."],
      ["WEB", "World English Bible · public domain · “World English Bible” is a trademark of eBible.org."],
      ["ASV", "American Standard Version (1901) · public domain."],
      ...editions.map((edition) => [edition.term, descriptionOf(edition)]),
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

  const previousSettings = showSettings;
  showSettings = function (id) {
    previousSettings(id);
    if (id !== renderID) return;
    const grid = $(".grid-two", ui.content);
    if (!grid) return;
    grid.insertAdjacentHTML("beforeend", creditsCardHTML());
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
        `<button type="button" class="link-button" data-action="translation-credits">Translations and credits</button></p>`,
    );
  }

  function hideExplanation() {
    const shown = $("#translation-missing");
    if (shown) shown.remove();
  }

  async function showCredits() {
    await gotoPage("settings");
    const card = $("#translation-credits");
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
    if (state && control && control.dataset.action === "translation-credits") {
      hideExplanation();
      return showCredits();
    }
    return previousClick(event);
  };

  const previousRender = render;
  render = function (options) {
    hideExplanation();
    return previousRender(options);
  };
})();
