// Daily Companion: a devotion for every day with private reflections and completed marks,
// goal progress and the streak from the reader's completion dates, and the goals and reminder view.
// The base calls these functions by name; later scripts replace devotionIndex and
// renderDevotionalLibrary by name, so this script calls those two only through their global names.
"use strict";

const companionDefaults = { dailyGoal: 3, weeklyGoal: 21 };
const dailyGoalLimit = 20;
const weeklyGoalLimit = 140;
const reflectionLimit = 4000;
const firstCompanionDay = "0001-01-01";
const lastCompanionDay = "9998-12-31";
const devotionsFile = "devotions.json";
const movingFeastsFile = "moving-feasts.json";
const devotionTranslation = "web";

const companionTabs = [
  ["today", "Today"],
  ["devotion", "Devotional"],
  ["library", "Library"],
  ["goals", "Goals & reminders"],
];

// The view state lives as long as the page and is never stored.
let companionView = "today";
let devotionDay = ""; // empty for today
let libraryDevotion = null;
let devotionsRequest = null;
let movingFeasts = []; // from the table beside the library: an entry by reference and its distance from Easter

// ---------------------------------------------------------------------------------------------
// The companion member of the state document

const wholeIn = (value, highest) => Number.isInteger(value) && value >= 1 && value <= highest;

function normalizeCompanion(raw) {
  const source = isObject(raw) ? raw : {};
  const days = {};
  for (const [day, entry] of Object.entries(isObject(source.days) ? source.days : {})) {
    if (!validDate(day) || !isObject(entry)) continue;
    const complete = entry.complete === true;
    const reflection = typeof entry.reflection === "string" ? entry.reflection.slice(0, reflectionLimit) : "";
    if (complete || reflection) days[day] = { complete, reflection };
  }
  return {
    dailyGoal: wholeIn(source.dailyGoal, dailyGoalLimit) ? source.dailyGoal : companionDefaults.dailyGoal,
    weeklyGoal: wholeIn(source.weeklyGoal, weeklyGoalLimit) ? source.weeklyGoal : companionDefaults.weeklyGoal,
    days,
  };
}

function dayEntry(day) {
  const days = state.companion.days;
  return hasOwn(days, day) ? days[day] : { complete: false, reflection: "" };
}

// An entry is kept only while it says something.
function updateDay(day, change) {
  const entry = { ...dayEntry(day), ...change };
  if (entry.complete || entry.reflection) state.companion.days[day] = entry;
  else delete state.companion.days[day];
}

// The day the Devotional view shows.
const shownDay = () => devotionDay || isoLocal();

// ---------------------------------------------------------------------------------------------
// The devotional library and its table of moving feasts: one shared request, forgotten on failure
// so that the next render asks again

async function fetchList(file) {
  const response = await fetch(file);
  if (!response.ok) throw new Error("Could not open the devotional library.");
  const list = await response.json();
  if (!Array.isArray(list)) throw new Error("Could not open the devotional library.");
  return list;
}

function loadDevotions() {
  if (!devotionsRequest) {
    const request = Promise.all([fetchList(devotionsFile), fetchList(movingFeastsFile)]).then(([entries, feasts]) => {
      movingFeasts = feasts;
      return entries;
    });
    devotionsRequest = request;
    request.catch(() => {
      if (devotionsRequest === request) devotionsRequest = null;
    });
  }
  return devotionsRequest;
}

// The day number modulo the library's length, so that days before 1970 land inside it too.
function devotionIndex(day, count) {
  return (((dayNumber(day) % count) + count) % count);
}

// Western Easter of a Gregorian year as a date key (the anonymous Gregorian computus).
function easterDate(year) {
  const a = year % 19;
  const century = Math.floor(year / 100);
  const h = (19 * a + century - Math.floor(century / 4) - Math.floor((century - Math.floor((century + 8) / 25) + 1) / 3) + 15) % 30;
  const l = (32 + 2 * (century % 4) + 2 * Math.floor((year % 100) / 4) - h - (year % 4)) % 7;
  const m = Math.floor((a + 11 * h + 22 * l) / 451);
  const march = h + l - 7 * m + 22; // days after the last of February
  return march > 31 ? `${padNumber(year, 4)}-04-${padNumber(march - 31, 2)}` : `${padNumber(year, 4)}-03-${padNumber(march, 2)}`;
}

// The position a day shows once the moving feasts of its year are on their real days: a feast's
// entry moves from the place the calendar rule gives it to the place of its real day, and the
// entries it pushes out take the places the feasts left, in calendar order, so that every entry is
// still shown once a year. A table that names an entry the library lacks moves nothing.
function movedDevotionIndex(day, position, entries) {
  const year = Number(day.slice(0, 4));
  const easter = dayNumber(easterDate(year));
  const moves = [];
  for (const feast of movingFeasts) {
    if (!isObject(feast) || !Number.isInteger(feast.easter)) return position;
    const usual = entries.findIndex((entry) => isObject(entry) && entry.book === feast.book && entry.chapter === feast.chapter && entry.verse === feast.verse);
    const real = isoFromDay(easter + feast.easter);
    if (usual < 0 || !real.startsWith(day.slice(0, 5))) return position;
    moves.push({ usual, real: devotionIndex(real, entries.length) });
  }
  const usual = new Set(moves.map((move) => move.usual));
  const real = new Set(moves.map((move) => move.real));
  if (usual.size !== moves.length || real.size !== moves.length) return position;
  const feast = moves.find((move) => move.real === position);
  if (feast) return feast.usual;
  const left = [...usual].filter((place) => !real.has(place)).sort((x, y) => x - y);
  const pushed = [...real].filter((place) => !usual.has(place)).sort((x, y) => x - y);
  const at = left.indexOf(position);
  return at >= 0 ? pushed[at] : position;
}

// ---------------------------------------------------------------------------------------------
// Markup shared by the views

function companionHeader() {
  const tabs = companionTabs
    .map(([view, label]) => button(label, "companion-view", { extra: `data-view="${view}" aria-pressed="${view === companionView}"` }))
    .join("");
  return (
    header("Daily Companion", dateLabel(isoLocal())) +
    `<div class="row tablist" role="group" aria-label="Daily Companion sections">${tabs}</div>`
  );
}

const companionLoading = (text) => companionHeader() + `<p class="loading">${escapeHTML(text)}</p>`;

function verseSnippetHTML(entry, verse) {
  return (
    `<blockquote class="daily-quote">${escapeHTML(cleanText(verse.text))}</blockquote>` +
    `<p class="meta-line"><strong>${escapeHTML(labelFor(entry.book, entry.chapter, entry.verse))}</strong> · WEB</p>`
  );
}

// The listen and stop buttons start in the state read-aloud is in; the audio painter keeps them so.
function devotionButtonsHTML(entry, openLabel) {
  const data =
    `data-book="${escapeHTML(entry.book)}" data-chapter="${escapeHTML(entry.chapter)}" ` +
    `data-verse="${escapeHTML(entry.verse)}" data-translation="${devotionTranslation}"`;
  const playing = speechStatus.active === true;
  return (
    button(openLabel, "open", { symbol: "book", extra: data }) +
    button("Listen to verse", "listen-result", listenConfig(devotionTranslation, { symbol: "speaker", extra: `id="devotion-listen" ${data}${playing ? " hidden" : ""}` })) +
    button("Stop audio", "stop", { symbol: "stop", extra: `id="devotion-stop" ${data}${playing ? "" : " hidden"}` })
  );
}

function goalTileHTML(value, target, label) {
  return (
    `<div class="goal-tile"><strong>${escapeHTML(value)} / ${escapeHTML(target)}</strong><span>${escapeHTML(label)}</span>` +
    `<progress class="progress" max="${escapeHTML(target)}" value="${escapeHTML(Math.min(value, target))}" aria-label="${escapeHTML(label)}"></progress></div>`
  );
}

function streakTileHTML(streak) {
  return `<div class="goal-tile"><strong>${escapeHTML(streak)}</strong><span>${streak === 1 ? "Day streak" : "Days in a row"}</span></div>`;
}

function completeToggleLabel(complete) {
  return icon("check") + escapeHTML(complete ? "Completed" : "Mark complete");
}

function completeToggleHTML(complete) {
  return `<button type="button" class="button" data-action="companion-complete" aria-pressed="${complete}">${completeToggleLabel(complete)}</button>`;
}

// ---------------------------------------------------------------------------------------------
// Goal statistics from the dates on which the reader marked chapters read

function goalStatistics(today) {
  const last = dayNumber(today);
  const monday = last - ((((last + 3) % 7) + 7) % 7); // day 0 was a Thursday
  const active = new Set();
  let daily = 0;
  let weekly = 0;
  for (const date of Object.values(state.completionDates)) {
    const day = dayNumber(date);
    if (!Number.isFinite(day)) continue;
    if (day === last) daily += 1;
    if (day >= monday && day <= last) weekly += 1;
    active.add(day);
  }
  let streak = 0;
  for (let day = active.has(last) ? last : last - 1; active.has(day); day -= 1) streak += 1;
  return { daily, weekly, streak };
}

// ---------------------------------------------------------------------------------------------
// The views

// A new day in the Devotional view is drawn around the date row already shown, which keeps its
// place: the field changes at every digit typed (the year 2 on the way to 2027), and a field drawn
// anew would take the rest of the typing, or the next key on "Next day", away.
const shownDateRow = () => document.querySelector("#content > .devotional-date");

function drawAroundDateRow(id, html, day) {
  const row = shownDateRow();
  if (!row || id !== renderID) return false;
  const next = document.createElement("template");
  next.innerHTML = html;
  const fresh = [...next.content.children].find((element) => element.classList.contains("devotional-date"));
  if (!fresh) return false;
  for (const node of [...ui.content.childNodes]) if (node !== row) node.remove();
  const nodes = [...next.content.childNodes];
  const at = nodes.indexOf(fresh);
  row.before(...nodes.slice(0, at));
  row.after(...nodes.slice(at + 1));
  const field = row.querySelector("#companion-date");
  field.setAttribute("value", day);
  if (field.value !== day) field.value = day;
  return true;
}

// A tab pressed by keyboard keeps the focus: the view it draws puts it on the tab of that view.
const focusedTab = () => document.activeElement instanceof Element && document.activeElement.matches('#content .tablist [data-action="companion-view"]');

async function renderCompanion(id) {
  const fromTab = focusedTab();
  await drawCompanion(id);
  const tab = fromTab && id === renderID ? $(`#content .tablist [data-view="${companionView}"]`) : null;
  if (tab) tab.focus();
}

async function drawCompanion(id) {
  if (companionView === "goals") return renderGoals(id);
  const keepDateRow = companionView === "devotion" && libraryDevotion === null && shownDateRow() !== null;
  if (!keepDateRow) setContent(id, companionLoading("Opening devotionals…"));
  const entries = await loadDevotions();
  if (id !== renderID) return;
  if (companionView === "library") return renderDevotionalLibrary(id, entries);

  const today = isoLocal();
  const day = companionView === "today" ? today : shownDay();
  const index = libraryDevotion !== null ? libraryDevotion : movedDevotionIndex(day, devotionIndex(day, entries.length), entries);
  const entry = Number.isInteger(index) && index >= 0 && index < entries.length ? entries[index] : undefined;
  if (!isObject(entry)) throw new Error("This devotional could not be found.");
  const verses = await getChapter(entry.book, entry.chapter, devotionTranslation);
  const verse = verses.find((item) => item.number === entry.verse);
  if (!verse) throw new Error("This devotional verse could not be opened.");
  if (id !== renderID) return;

  const html = companionView === "today" ? todayHTML(entry, verse, today) : devotionalHTML(entry, verse, day, libraryDevotion !== null);
  if ((keepDateRow && drawAroundDateRow(id, html, day)) || setContent(id, html)) paintAudio();
}

function todayHTML(entry, verse, today) {
  const revisit = dayEntry(today).complete;
  const devotion =
    `<section class="card companion-card"><p class="eyebrow">Today's devotional</p><h2>${escapeHTML(entry.title)}</h2>` +
    verseSnippetHTML(entry, verse) +
    `<div class="row panel-gap">` +
    button(revisit ? "Revisit devotional" : "Read devotional", "companion-view", { primary: true, extra: 'data-view="devotion"' }) +
    devotionButtonsHTML(entry, "Open verse") +
    `</div></section>`;

  const goals = state.companion;
  const counts = goalStatistics(today);
  const progress =
    `<section class="card companion-card"><p class="eyebrow">Reading goals</p><h2>Your progress</h2><div class="goal-grid">` +
    goalTileHTML(counts.daily, goals.dailyGoal, "Chapters today") +
    goalTileHTML(counts.weekly, goals.weeklyGoal, "Chapters this week") +
    streakTileHTML(counts.streak) +
    `</div><div class="row">${button("Goals & reminders", "companion-view", { extra: 'data-view="goals"' })}</div></section>`;

  const plan = state.plan;
  const assigned = assignedChapters(plan, dayNumber(today));
  const isRead = (item) => state.read.includes(chapterKey(item.book, item.chapter));
  let line = "Choose a plan to get a daily list of chapters.";
  if (assigned.length) line = `${assigned.filter(isRead).length.toLocaleString("en-US")} of ${countLabel(assigned.length, "assigned chapter")} read.`;
  else if (plan) line = "Your plan has no chapters assigned today.";
  const list = assigned.length
    ? `<ul class="chapter-list">` +
      assigned
        .map((item) => {
          const data = `data-book="${escapeHTML(item.book)}" data-chapter="${escapeHTML(item.chapter)}"`;
          return `<li>${button(labelFor(item.book, item.chapter), "open", { symbol: isRead(item) ? "check" : "book", extra: data })}</li>`;
        })
        .join("") +
      `</ul>`
    : "";
  const reading =
    `<section class="card companion-card"><h2>Today's reading plan</h2><p class="muted">${escapeHTML(line)}</p>${list}` +
    `<div class="row panel-gap">${button(plan ? "Open reading plan" : "Choose a plan", "plan-home", { symbol: "plan" })}</div></section>`;

  return companionHeader() + `<div class="grid-two companion-grid">${devotion}${progress}${reading}</div>`;
}

function devotionalHTML(entry, verse, day, fromLibrary) {
  const dateRow = fromLibrary
    ? ""
    : `<div class="row devotional-date">` +
      button("Previous day", "companion-day-step", { symbol: "left", extra: 'data-direction="-1"' }) +
      `<input type="date" id="companion-date" class="control" aria-label="Devotional date" min="${firstCompanionDay}" max="${lastCompanionDay}" value="${escapeHTML(day)}">` +
      button("Next day", "companion-day-step", { symbol: "right", extra: 'data-direction="1"' }) +
      `</div>`;
  const card =
    `<article class="card companion-card"><p class="eyebrow">${escapeHTML(fromLibrary ? "Devotional library" : dateLabel(day))}</p>` +
    `<h2>${escapeHTML(entry.title)}</h2>${verseSnippetHTML(entry, verse)}` +
    `<div class="row panel-gap">${devotionButtonsHTML(entry, "Read in Bible")}</div>` +
    `<div class="devotional-body">` +
    `<h3>Reflection</h3><p>${escapeHTML(entry.reflection)}</p>` +
    `<h3>Put it into practice</h3><p>${escapeHTML(entry.action)}</p>` +
    `<h3>Prayer</h3><p>${escapeHTML(entry.prayer)}</p>` +
    `</div></article>`;
  if (fromLibrary) return companionHeader() + card;

  const mine = dayEntry(day);
  // The parser drops a line break right after the opening tag; this one keeps a stored leading break.
  const reflection =
    `<section class="card companion-card panel-gap"><div class="row spread"><h2>Your reflection</h2>${completeToggleHTML(mine.complete)}</div>` +
    `<form id="companion-reflection-form"><label class="sr-only" for="personal-reflection">Personal reflection</label>` +
    `<textarea name="reflection" id="personal-reflection" class="control devotion-input" maxlength="${reflectionLimit}" placeholder="Write a private reflection…">\n${escapeHTML(mine.reflection)}</textarea>` +
    submitHTML("Save reflection") +
    `</form></section>`;
  return companionHeader() + dateRow + card + reflection;
}

function renderDevotionalLibrary(id, entries) {
  const links = entries
    .map((entry, index) => {
      const item = isObject(entry) ? entry : {};
      return (
        `<button type="button" class="button devotion-link" data-action="companion-devotion" data-index="${index}">` +
        `<strong>${escapeHTML(item.title)}</strong><span>${escapeHTML(labelFor(item.book, item.chapter, item.verse))}</span>${icon("right")}</button>`
      );
    })
    .join("");
  setContent(id, companionHeader() + `<section class="card"><h2>Devotional library</h2><div class="devotion-list">${links}</div></section>`);
}

// ---------------------------------------------------------------------------------------------
// Moving between views and days

function resetCompanion() {
  companionView = "today";
  devotionDay = "";
  libraryDevotion = null;
}

function showCompanionView(view) {
  if (!companionTabs.some(([name]) => name === view)) return;
  companionView = view;
  if (view !== "devotion") libraryDevotion = null;
  window.scrollTo(0, 0);
  return render();
}

function openLibraryDevotion(index) {
  if (!Number.isInteger(index) || index < 0) return;
  companionView = "devotion";
  libraryDevotion = index;
  // A devotion chosen low in the list opens at the top of the page, as a tab does.
  window.scrollTo(0, 0);
  return render();
}

function setCompanionDay(day) {
  if (!validDate(day) || day < firstCompanionDay || day > lastCompanionDay) return;
  devotionDay = day;
  libraryDevotion = null;
  return render();
}

function stepCompanionDay(direction) {
  const next = dayNumber(shownDay()) + direction;
  if (!Number.isInteger(next) || next < dayNumber(firstCompanionDay) || next > dayNumber(lastCompanionDay)) return;
  return setCompanionDay(isoFromDay(next));
}

// ---------------------------------------------------------------------------------------------
// The day's completed mark and reflection; neither draws the page again

async function toggleCompanionComplete() {
  const day = shownDay();
  const complete = !dayEntry(day).complete;
  updateDay(day, { complete });
  const control = $('#content [data-action="companion-complete"]');
  if (control) {
    control.innerHTML = completeToggleLabel(complete);
    control.setAttribute("aria-pressed", String(complete));
  }
  await persist();
}

async function saveReflection(data) {
  const reflection = String(data.get("reflection") ?? "").trim().slice(0, reflectionLimit);
  updateDay(shownDay(), { reflection });
  await persist();
  notify("Reflection saved.");
}

// ---------------------------------------------------------------------------------------------
// Goals and reminder view

async function renderGoals(id) {
  setContent(id, companionLoading("Opening reading preferences…"));
  const reminder = await api("reminder");
  if (id !== renderID) return;
  const goals = state.companion;
  const goalCard =
    `<section class="card companion-card"><h2>Reading goals</h2><form id="companion-goal-form" class="settings-form">` +
    `<label>Chapters per day<input type="number" class="control" name="daily" min="1" max="${dailyGoalLimit}" required value="${escapeHTML(goals.dailyGoal)}"></label>` +
    `<label>Chapters per week<input type="number" class="control" name="weekly" min="1" max="${weeklyGoalLimit}" required value="${escapeHTML(goals.weeklyGoal)}"></label>` +
    submitHTML("Save goals") +
    `</form></section>`;
  const enabled = isObject(reminder) && reminder.enabled === true;
  const time = isObject(reminder) ? reminder.time : "";
  const reminderCard =
    `<section class="card companion-card"><h2>Reading reminder</h2>` +
    `<p class="muted">Your desktop can show a daily reminder while you're signed in, even when this app is closed.</p>` +
    `<form id="reminder-form" class="settings-form">` +
    `<label class="reminder-toggle"><input type="checkbox" name="enabled"${enabled ? " checked" : ""}> Enable daily reminder</label>` +
    `<label>Reminder time<input type="time" class="control" name="time" required value="${escapeHTML(time)}"></label>` +
    `<div class="row">${submitHTML("Save reminder")}${button("Test reminder", "reminder-test")}</div>` +
    `</form></section>`;
  setContent(id, companionHeader() + `<div class="grid-two">${goalCard}${reminderCard}</div>`);
}

async function saveCompanionGoals(data) {
  const daily = Number(data.get("daily") ?? "");
  const weekly = Number(data.get("weekly") ?? "");
  if (!wholeIn(daily, dailyGoalLimit) || !wholeIn(weekly, weeklyGoalLimit)) {
    notify("Enter valid daily and weekly chapter goals.");
    return;
  }
  state.companion.dailyGoal = daily;
  state.companion.weeklyGoal = weekly;
  await persist();
  notify("Reading goals saved.");
}

async function saveReminder(form, data) {
  const submit = form.querySelector('[type="submit"]');
  if (submit) submit.disabled = true;
  try {
    const body = JSON.stringify({ enabled: data.get("enabled") !== null, time: String(data.get("time") ?? "") });
    const saved = await api("reminder", { method: "PUT", headers: { "Content-Type": "application/json" }, body });
    notify(isObject(saved) && saved.enabled === true ? "Daily reading reminder saved." : "Daily reminder turned off.");
  } catch (error) {
    // Show what the host really keeps, then let the document handler show why the save failed.
    let stored = null;
    try {
      stored = await api("reminder");
    } catch {
      stored = null;
    }
    if (isObject(stored) && form.isConnected) {
      form.elements.enabled.checked = stored.enabled === true;
      form.elements.time.value = typeof stored.time === "string" ? stored.time : "";
    }
    throw error;
  } finally {
    if (submit) submit.disabled = false;
  }
}

async function sendTestReminder(control) {
  control.disabled = true;
  try {
    await api("reminder/test", { method: "POST" });
    notify("Test reminder requested.");
  } finally {
    control.disabled = false;
  }
}
