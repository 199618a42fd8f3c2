// Reading plans: the days of a plan, its reading date and its page.
"use strict";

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
