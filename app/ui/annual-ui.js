// Annual reading module: a reading plan that can be skipped or removed, and the release label.
// It runs once, when loaded, and works only by wrapping base functions by name.
"use strict";

(() => {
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

  const previousSettings = showSettings;
  showSettings = function (id) {
    previousSettings(id);
    if (id !== renderID) return;
    ui.content.innerHTML = ui.content.innerHTML.replace("Lectorna 1.2.0", "Lectorna 1.3.0");
  };
})();
