// Annual reading module: one fixed devotion for each calendar day, the devotional library by
// month, a reading plan that can be skipped or removed, and the release label. It runs once, when
// loaded, and works only by wrapping base functions by name; it stores nothing.
"use strict";

(() => {
  const monthNames = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
  // The same lengths in every year, so that a leap day shares March 1's devotion.
  const monthLengths = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  const monthStarts = monthLengths.map((_, month) => monthLengths.slice(0, month).reduce((sum, length) => sum + length, 0));
  const yearLength = 365;

  // Kept while the page is open, across visits and companion resets.
  let libraryMonth = Math.min(Math.max(new Date().getMonth(), 0), 11);

  // -------------------------------------------------------------------------------------------
  // The devotion of a day and the library by month

  const previousIndex = devotionIndex;
  devotionIndex = function (day, count) {
    if (count !== yearLength) return previousIndex(day, count);
    const match = typeof day === "string" ? /^\d{4}-(\d{2})-(\d{2})$/.exec(day) : null;
    if (!match) return previousIndex(day, count);
    const month = Number(match[1]);
    const date = Number(match[2]);
    if (month < 1 || month > 12 || date < 1 || date > 31) return previousIndex(day, count);
    return Math.min(monthStarts[month - 1] + date - 1, yearLength - 1);
  };

  function libraryEntryHTML(entry, position) {
    const item = isObject(entry) ? entry : {};
    return (
      `<button type="button" class="button devotion-link" data-action="companion-devotion" data-index="${position}">` +
      `<span class="devotion-num">Day ${position + 1}</span><strong>${escapeHTML(item.title)}</strong>` +
      `<span>${escapeHTML(labelFor(item.book, item.chapter, item.verse))}</span>${icon("right")}</button>`
    );
  }

  function monthLibraryHTML(entries) {
    const first = monthStarts[libraryMonth];
    const links = entries
      .slice(first, first + monthLengths[libraryMonth])
      .map((entry, offset) => libraryEntryHTML(entry, first + offset))
      .join("");
    const months = optionsHTML(countTo(12).map((month) => month - 1), libraryMonth, (month) => monthNames[month]);
    return (
      companionHeader() +
      `<section class="card companion-card"><div class="row spread">` +
      `<div><p class="eyebrow">365 daily Scripture reflections</p><h2>Devotional library</h2></div>` +
      `<label class="library-month">Month<select id="devotion-month" class="control" aria-label="Select devotional month">${months}</select></label>` +
      `</div><p class="muted">Choose a month and open any Scripture reading, reflection, action and prayer. Available offline.</p>` +
      `<div class="devotion-list">${links}</div></section>`
    );
  }

  const previousLibrary = renderDevotionalLibrary;
  renderDevotionalLibrary = function (id, entries) {
    if (!Array.isArray(entries) || entries.length !== yearLength) return previousLibrary(id, entries);
    setContent(id, monthLibraryHTML(entries));
  };

  async function chooseMonth(control) {
    const month = Number(control.value);
    if (!Number.isInteger(month) || month < 0 || month > 11) return;
    libraryMonth = month;
    // Months stepped through by keyboard change the picker at every key; the new one keeps the focus.
    const focused = document.activeElement === control;
    const id = renderID + 1;
    await render();
    const picker = focused && id === renderID ? $("#devotion-month") : null;
    if (picker) picker.focus();
  }

  const previousChange = onChange;
  onChange = function (event) {
    const control = event.target;
    if (state && control instanceof Element && control.id === "devotion-month") return chooseMonth(control);
    return previousChange(event);
  };

  // -------------------------------------------------------------------------------------------
  // Skipping or removing a plan

  const previousPlan = showPlan;
  showPlan = function (id) {
    previousPlan(id);
    const form = $("#plan-form");
    if (id !== renderID || !form) return;
    const choice = state.plan
      ? button("Remove this plan (keep reading progress)", "plan-remove", { quiet: true })
      : button("Skip for now — just read the Bible", "plan-skip", { quiet: true });
    form.insertAdjacentHTML("beforeend", `<div class="plan-alternative">${choice}</div>`);
  };

  function skipPlan() {
    const place = state.position || { book: "GEN", chapter: 1, verse: 0 };
    return openChapter(place.book, place.chapter, place.verse, state.translation);
  }

  // Only the plan goes: the read list, completion dates and marks stay.
  async function removePlan() {
    state.plan = null;
    planDay = "";
    await persist();
    notify("Reading plan removed. Your completed chapters and saved verses remain.");
    return render();
  }

  const actions = {
    "plan-skip": () => skipPlan(),
    "plan-remove": () => removePlan(),
  };

  const previousClick = onClick;
  onClick = function (event) {
    const control = state && event.target instanceof Element ? event.target.closest("button") : null;
    const action = control ? control.dataset.action : undefined;
    if (action && hasOwn(actions, action)) return actions[action](control);
    return previousClick(event);
  };

  // -------------------------------------------------------------------------------------------
  // Release label

  const previousSettings = showSettings;
  showSettings = function (id) {
    previousSettings(id);
    if (id !== renderID) return;
    ui.content.innerHTML = ui.content.innerHTML.replace("Lectorna 1.2.0", "Lectorna 1.3.0");
  };
})();
