// Daily Companion: the hooks the base calls by name. Until the companion page is built they keep
// the base routing and keep a stored companion record intact, and draw an empty page.
"use strict";

const companionDefaults = { dailyGoal: 3, weeklyGoal: 21 };
const reflectionLimit = 4000;

function normalizeCompanion(raw) {
  const source = raw !== null && typeof raw === "object" ? raw : {};
  const goal = (value, highest, fallback) => (Number.isInteger(value) && value >= 1 && value <= highest ? value : fallback);
  const days = {};
  const storedDays = source.days !== null && typeof source.days === "object" ? source.days : {};
  for (const [day, entry] of Object.entries(storedDays)) {
    if (!validDate(day) || entry === null || typeof entry !== "object") continue;
    const complete = entry.complete === true;
    const reflection = typeof entry.reflection === "string" ? entry.reflection.slice(0, reflectionLimit) : "";
    if (complete || reflection) days[day] = { complete, reflection };
  }
  return {
    dailyGoal: goal(source.dailyGoal, 20, companionDefaults.dailyGoal),
    weeklyGoal: goal(source.weeklyGoal, 140, companionDefaults.weeklyGoal),
    days,
  };
}

function renderCompanion(id) {
  setContent(id, header("Davaz Avido Dedezozud", dateLabel(isoLocal())));
}

function resetCompanion() {}
function showCompanionView(view) {}
function openLibraryDevotion(index) {}
function stepCompanionDay(direction) {}
function toggleCompanionComplete() {}
function setCompanionDay(day) {}
function saveCompanionGoals(data) {}
function saveReflection(data) {}
function saveReminder(form, data) {}
function sendTestReminder(control) {}
