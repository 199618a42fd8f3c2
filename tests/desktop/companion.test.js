// The companion hand-off with the real window, read and pressed by meaning through the page's
// accessibility tree: a second start with --daily-companion resets the open reader to today's Today view.
"use strict";

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { test } = h;

let busAddress = null;

// Presses a button of the page by its accessible name once the page shows one.
async function press(pid, name, env) {
  await h.waitFor(`the button ${name}`, () => h.clickPage(pid, name, env));
}

// What the companion page shows: the pressed tab, the first card's eyebrow and the devotion's title.
async function companionShown(pid, env) {
  const nodes = await h.pageNodes(pid, env);
  const heading = nodes.findIndex((n) => n.role === "heading" && n.name === "Daily Companion");
  if (heading < 0) return null;
  const tabs = nodes.filter((n) => n.role === "toggle button" && ["Today", "Devotional", "Library", "Goals & reminders"].includes(n.name));
  const after = nodes.slice(nodes.findIndex((n, i) => i > heading && n.name === "Goals & reminders") + 1);
  const eyebrow = after.find((n) => n.role === "paragraph" && /^(today's devotional|[a-z]+day, )/i.test(n.text));
  const title = after.find((n) => n.role === "heading");
  return {
    tab: tabs.filter((n) => n.pressed).map((n) => n.name).join(),
    eyebrow: eyebrow ? eyebrow.text.toLowerCase() : "",
    title: title ? title.name : "",
    reflection: after.some((n) => n.role === "heading" && n.name === "Your reflection"),
  };
}

// The long date label the page gives a date, in English and in UTC.
const dateLabel = (iso) =>
  new Date(`${iso}T00:00:00Z`).toLocaleDateString("en-US", { weekday: "long", year: "numeric", month: "long", day: "numeric", timeZone: "UTC" });
const isoLocal = (date) =>
  `${String(date.getFullYear()).padStart(4, "0")}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;

before(async () => {
  await h.startXvfb();
  busAddress = await h.startSessionBus();
});

after(async () => {
  await h.killAll();
  await h.stopSessionBus();
  await h.stopXvfb();
});

test("a second start with --daily-companion turns the open reader's Devotional view of another day into today's Today view", async () => {
  const home = h.makeHome();
  const env = { ...home.env, DBUS_SESSION_BUS_ADDRESS: busAddress };
  const reader = h.launch([], env);
  try {
    const pid = reader.pid;
    await h.waitFor("the reader window", () => h.someLectornaWindow(pid));
    const now = new Date();
    const today = isoLocal(now);
    const yesterday = isoLocal(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));

    await press(pid, "Daily Companion", env);
    const first = await h.waitFor("today's Today view", async () => {
      const shown = await companionShown(pid, env);
      return shown && shown.tab === "Today" && shown.title && shown;
    });
    assert.equal(first.eyebrow, "today's devotional");

    await press(pid, "Devotional", env);
    await h.waitFor("the Devotional view", async () => (await companionShown(pid, env))?.reflection);
    await press(pid, "Previous day", env);
    const before = await h.waitFor("yesterday's devotion", async () => {
      const shown = await companionShown(pid, env);
      return shown && shown.eyebrow === dateLabel(yesterday).toLowerCase() && shown;
    });
    assert.equal(before.tab, "Devotional");

    const second = await h.exitOf(h.launch(["--daily-companion"], env));
    assert.deepEqual([second.code, second.signal], [0, null]);
    const reset = await h.waitFor("the Today view again", async () => {
      const shown = await companionShown(pid, env);
      return shown && shown.tab === "Today" && shown;
    });
    assert.deepEqual(reset, first);
    assert.deepEqual(await h.lectornaWindows(), [await h.someLectornaWindow(pid)]);

    // The reset also forgot the chosen day: the devotion opens on today.
    await press(pid, "Read devotional", env);
    await h.waitFor("today's devotion", async () => (await companionShown(pid, env))?.eyebrow === dateLabel(today).toLowerCase());

    await h.closeWindow(await h.someLectornaWindow(pid));
    assert.equal((await h.exitOf(reader)).code, 0);
  } finally {
    await h.stop(reader);
    home.remove();
  }
});

test("a first start with --daily-companion opens on today's Today view", async () => {
  const home = h.makeHome();
  const env = { ...home.env, DBUS_SESSION_BUS_ADDRESS: busAddress };
  const reader = h.launch(["--daily-companion"], env);
  try {
    const shown = await h.waitFor("today's Today view", async () => {
      const view = await companionShown(reader.pid, env);
      return view && view.title && view;
    });
    assert.deepEqual([shown.tab, shown.eyebrow, shown.reflection], ["Today", "today's devotional", false]);
    await h.closeWindow(await h.someLectornaWindow(reader.pid));
    assert.equal((await h.exitOf(reader)).code, 0);
  } finally {
    await h.stop(reader);
    home.remove();
  }
});
