// The daily companion on a fixed clock: its document member, the devotion of a day, the views and
// their state, reflections and completed marks, goal tiles and the streak, and loading the library.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test, setUp, openWith, ready, storedOnce, text } from "./harness.js";

const limit = { timeout: 120000 };

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

// A small library: with ten entries the base rule (day number modulo the count) decides.
const library = [
  ["PSA", 23, 1, "The Lord my shepherd"],
  ["JHN", 3, 16, "Loved by God"],
  ["PRO", 3, 5, "Trust with the whole heart"],
  ["ROM", 8, 28, "All things for good"],
  ["ISA", 41, 10, "Do not fear"],
  ["MAT", 11, 28, "Rest for the weary"],
  ["PHP", 4, 6, "Prayer instead of worry"],
  ["GAL", 5, 22, "The fruit of the Spirit"],
  ["LAM", 3, 23, "New every morning"],
  ["HEB", 11, 1, '<img src=x> & "faith"'],
].map(([book, chapter, verse, title], index) => ({
  book,
  chapter,
  verse,
  title,
  reflection: `Reflection ${index} <i>kept as text</i>`,
  action: `Action ${index}`,
  prayer: `Prayer ${index}`,
}));

const dayNumber = (iso) => Date.parse(iso + "T00:00:00Z") / 86400000;
const entryOf = (iso) => library[((dayNumber(iso) % 10) + 10) % 10];

// Opens the companion page on `stored` with the clock fixed at noon of `today`; `serve` answers
// every request for the library (the small one above unless told otherwise; null: the shipped one).
async function companion(stored, today, { serve = (route) => route.fulfill({ json: library }), hash = "", on = fixture } = {}) {
  const session = await openWith(on, stored, {
    hash,
    prepare: async (page) => {
      await page.clock.setFixedTime(new Date(`${today}T12:00:00`));
      if (serve) await page.route("**/devotions.json", serve);
    },
  });
  if (!hash) await session.page.locator("#navigation [data-page='companion']").click();
  await settled(session.page);
  return session;
}

// The companion's render is done once its loading line is gone.
async function settled(page) {
  await page.waitForFunction(() => page === "companion" && !document.querySelector("#content .loading") && document.querySelector("#content .tablist, #content .error"));
}

const pressedTab = (page) => page.locator(".tablist [aria-pressed='true']").getAttribute("data-view");
const shownTitle = (page) => text(page, ".companion-card h2");

async function showView(page, label) {
  await page.locator(".tablist button", { hasText: label }).click();
  await settled(page);
}

// The value attribute is written only by a render, so it tells that the new day is drawn.
async function chooseDay(page, day) {
  await page.locator("#companion-date").fill(day);
  await page.locator(`#companion-date[value='${day}']`).waitFor();
  await settled(page);
}

describe("the companion member of the document", () => {
  const long = "r".repeat(4500);
  const cases = [
    [{}, { dailyGoal: 3, weeklyGoal: 21, days: {} }],
    ["text", { dailyGoal: 3, weeklyGoal: 21, days: {} }],
    [{ dailyGoal: 0, weeklyGoal: 141 }, { dailyGoal: 3, weeklyGoal: 21, days: {} }],
    [{ dailyGoal: 21, weeklyGoal: 140 }, { dailyGoal: 3, weeklyGoal: 140, days: {} }],
    [{ dailyGoal: 2.5, weeklyGoal: 0 }, { dailyGoal: 3, weeklyGoal: 21, days: {} }],
    [{ dailyGoal: "3", weeklyGoal: "21" }, { dailyGoal: 3, weeklyGoal: 21, days: {} }],
    [{ dailyGoal: 20, weeklyGoal: 1, days: [] }, { dailyGoal: 20, weeklyGoal: 1, days: {} }],
    [
      {
        days: {
          "2024-02-30": { complete: true },
          "2024-2-03": { complete: true },
          "2024-02-29": { complete: true, reflection: 7 },
          "2025-01-01": "done",
          "2025-01-02": { complete: "yes", reflection: "" },
          "2025-01-03": { complete: "yes", reflection: "Kept" },
          "2025-01-04": { reflection: long },
          "2025-01-05": { complete: false },
          "2025-01-06": null,
        },
      },
      {
        dailyGoal: 3,
        weeklyGoal: 21,
        days: {
          "2024-02-29": { complete: true, reflection: "" },
          "2025-01-03": { complete: false, reflection: "Kept" },
          "2025-01-04": { complete: false, reflection: long.slice(0, 4000) },
        },
      },
    ],
  ];

  test("a stored companion is repaired rule by rule and the rest of the document is untouched", limit, async () => {
    const { page, close } = await openWith(fixture, {});
    for (const [stored, expected] of cases) {
      await page.evaluate(async (body) => {
        await fetch("api/state", { method: "PUT", headers: { "Content-Type": "application/json" }, body });
      }, JSON.stringify({ companion: stored, read: ["GEN:1"] }));
      await page.reload();
      await ready(page);
      const loaded = await page.evaluate(() => state);
      assert.deepEqual(loaded.companion, expected, JSON.stringify(stored).slice(0, 200));
      assert.deepEqual(loaded.read, ["GEN:1"]);
    }
    await close();
  });
});

describe("the devotion of a day", () => {
  test("with a library of ten, the day number modulo ten chooses the entry, also before 1970", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04");
    await showView(page, "Devotional");
    // Across the turn of a year and through a leap day the days run on one entry at a time.
    const days = [
      ["1970-01-01", 0], ["1970-01-11", 0], ["1969-12-31", 9], ["0001-01-01", 8], ["9998-12-31", 1],
      ["2025-12-31", 3], ["2026-01-01", 4],
      ["2024-02-28", 1], ["2024-02-29", 2], ["2024-03-01", 3],
      ["2023-02-28", 6], ["2023-03-01", 7],
    ];
    for (const [day, index] of days) {
      assert.equal(entryOf(day), library[index], `the table's own count for ${day}`);
      await chooseDay(page, day);
      assert.equal(await shownTitle(page), library[index].title, day);
      assert.equal(await text(page, ".companion-card .eyebrow"), await page.evaluate((d) => dateLabel(d), day));
    }
    await close();
  });

  test("a later script's devotion rule and library view are the ones used", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04");
    await page.evaluate(() => {
      const previous = devotionIndex;
      devotionIndex = (day, count) => (day === "2026-03-04" ? 7 : previous(day, count));
      renderDevotionalLibrary = (id, entries) => setContent(id, `<p id="replaced">${entries.length}</p>`);
    });
    await showView(page, "Today");
    assert.equal(await shownTitle(page), library[7].title);
    await page.locator(".tablist button", { hasText: "Library" }).click();
    assert.equal(await text(page, "#replaced"), "10");
    await close();
  });

  test("the Today view shows today's devotion in WEB with its buttons, every text escaped", limit, async () => {
    // 2026-03-07 has day number 20519, so the tenth entry, the one with markup in its title.
    const { page, close } = await companion({}, "2026-03-07");
    assert.equal(entryOf("2026-03-07"), library[9]);
    assert.equal(await text(page, ".section-head h1"), "Daily Companion");
    assert.equal(await text(page, ".section-head p"), "Saturday, March 7, 2026");
    assert.deepEqual(await page.locator(".tablist button").allTextContents(), ["Today", "Devotional", "Library", "Goals & reminders"]);
    assert.equal(await page.locator(".tablist").getAttribute("aria-label"), "Daily Companion sections");
    assert.equal(await pressedTab(page), "today");
    assert.equal(await text(page, ".companion-card .eyebrow"), "Today's devotional");
    assert.equal(await shownTitle(page), '<img src=x> & "faith"');
    assert.equal(await page.locator("#content img").count(), 0);
    const verse = await page.evaluate(async () => cleanText((await getChapter("HEB", 11, "web")).find((v) => v.number === 1).text));
    assert.equal(await text(page, ".companion-card .daily-quote"), verse);
    assert.equal(await text(page, ".companion-card .meta-line"), "Hebrews 11:1 · WEB");

    const buttons = page.locator(".companion-card").first().locator("button");
    const seen = await buttons.evaluateAll((all) => all.map((b) => [b.textContent, b.dataset.action, b.dataset.book, b.dataset.chapter, b.dataset.verse, b.dataset.translation, b.hidden]));
    assert.deepEqual(seen, [
      ["Read devotional", "companion-view", undefined, undefined, undefined, undefined, false],
      ["Open verse", "open", "HEB", "11", "1", "web", false],
      ["Listen to verse", "listen-result", "HEB", "11", "1", "web", false],
      ["Stop audio", "stop", "HEB", "11", "1", "web", true],
    ]);
    assert.equal(await page.locator("#devotion-listen").count(), 1);
    assert.equal(await page.locator("#devotion-stop").count(), 1);

    // Opening the verse reads it in WEB, which becomes the reading translation.
    await page.getByRole("button", { name: "Open verse" }).click();
    await page.locator("#verse-1.focused").waitFor();
    assert.equal(await text(page, "#content h1"), "Hebrews 11");
    assert.equal(await page.evaluate(() => state.translation), "web");
    await page.evaluate(() => savedWrites);
    await close();
  });

  test("the Devotional view shows the whole devotion, and a library devotion without the date row", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04");
    const entry = entryOf("2026-03-04");
    await page.getByRole("button", { name: "Read devotional" }).click();
    await settled(page);
    assert.equal(await pressedTab(page), "devotion");
    assert.equal(await page.locator("#companion-date").inputValue(), "2026-03-04");
    assert.equal(await page.locator("#companion-date").getAttribute("aria-label"), "Devotional date");
    assert.deepEqual([await page.getAttribute("#companion-date", "min"), await page.getAttribute("#companion-date", "max")], ["0001-01-01", "9998-12-31"]);
    assert.equal(await text(page, "article.companion-card .eyebrow"), "Wednesday, March 4, 2026");
    assert.deepEqual(await page.locator(".devotional-body h3").allTextContents(), ["Reflection", "Put it into practice", "Prayer"]);
    assert.deepEqual(await page.locator(".devotional-body p").allTextContents(), [entry.reflection, entry.action, entry.prayer]);
    assert.equal(await page.locator(".devotional-body i").count(), 0);
    assert.ok(await page.getByRole("button", { name: "Read in Bible" }).isVisible());
    assert.equal(await text(page, "[data-action='companion-complete']"), "Mark complete");
    assert.equal(await page.locator("#personal-reflection").getAttribute("maxlength"), "4000");
    assert.equal(await page.locator("#personal-reflection").getAttribute("placeholder"), "Write a private reflection…");

    await showView(page, "Library");
    assert.equal(await page.locator(".devotion-link").count(), 10);
    assert.deepEqual(await page.locator(".devotion-link").nth(9).evaluate((b) => [b.dataset.index, b.querySelector("strong").textContent, b.querySelector("span").textContent]), ["9", library[9].title, "Hebrews 11:1"]);
    await page.locator(".devotion-link").nth(2).click();
    await settled(page);
    assert.equal(await pressedTab(page), "devotion");
    assert.equal(await shownTitle(page), library[2].title);
    assert.equal(await text(page, "article.companion-card .eyebrow"), "Devotional library");
    assert.equal(await page.locator("#companion-date").count(), 0);
    assert.equal(await page.locator("#companion-reflection-form").count(), 0);

    // The Devotional tab shows the library devotion again; the Today tab forgets it.
    await showView(page, "Devotional");
    assert.equal(await shownTitle(page), library[2].title);
    await showView(page, "Today");
    await showView(page, "Devotional");
    assert.equal(await shownTitle(page), entry.title);
    assert.equal(await page.locator("#companion-date").inputValue(), "2026-03-04");
    await close();
  });
});

describe("moving between days and views", () => {
  test("the day steps and the date input move the day, never past 0001-01-01 or 9998-12-31", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04");
    await showView(page, "Devotional");
    const day = () => page.locator("#companion-date").inputValue();
    await page.getByRole("button", { name: "Next day" }).click();
    await page.locator("#companion-date[value='2026-03-05']").waitFor();
    assert.equal(await shownTitle(page), entryOf("2026-03-05").title);
    await page.getByRole("button", { name: "Previous day" }).click();
    await page.getByRole("button", { name: "Previous day" }).click();
    await page.locator("#companion-date[value='2026-03-03']").waitFor();
    assert.equal(await shownTitle(page), entryOf("2026-03-03").title);

    for (const [edge, step] of [["9998-12-31", "Next day"], ["0001-01-01", "Previous day"]]) {
      await chooseDay(page, edge);
      const renders = await page.evaluate(() => renderID);
      await page.getByRole("button", { name: step }).click();
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      assert.equal(await day(), edge);
      assert.equal(await page.evaluate(() => renderID), renders, `${step} on ${edge} draws nothing`);
    }

    // A date the input cannot hold, or one past the limits, changes nothing either.
    const renders = await page.evaluate(() => renderID);
    await page.evaluate(() => {
      setCompanionDay("9999-01-01");
      setCompanionDay("2023-02-29");
    });
    assert.deepEqual(await page.evaluate(() => [renderID, devotionDay]), [renders, "0001-01-01"]);
    await close();
  });

  // The field changes at every digit typed (the year 2 on the way to 2027); a field drawn anew
  // under the keyboard would take the rest of the typing away.
  test("a date typed into the field, and days stepped by keyboard, keep the focus where it is", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04");
    await showView(page, "Devotional");
    await page.locator("#companion-date").focus();
    await page.keyboard.type("12252027", { delay: 20 });
    await page.locator("#companion-date[value='2027-12-25']").waitFor();
    await settled(page);
    assert.equal(await page.locator("#companion-date").inputValue(), "2027-12-25");
    assert.equal(await page.evaluate(() => document.activeElement.id), "companion-date");
    assert.equal(await shownTitle(page), entryOf("2027-12-25").title);
    assert.equal(await text(page, ".companion-card .eyebrow"), "Saturday, December 25, 2027");

    await page.getByRole("button", { name: "Next day" }).focus();
    await page.keyboard.press("Enter");
    await page.locator("#companion-date[value='2027-12-26']").waitFor();
    await page.keyboard.press("Enter");
    await page.locator("#companion-date[value='2027-12-27']").waitFor();
    await settled(page);
    assert.equal(await page.locator("#companion-date").inputValue(), "2027-12-27");
    assert.equal(await shownTitle(page), entryOf("2027-12-27").title);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Next day");
    await close();
  });

  test("a tab pressed by keyboard keeps the focus once its view is drawn", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04");
    for (const [view, drawn] of [["library", ".devotion-list"], ["goals", "#reminder-form"], ["devotion", "#companion-date"], ["today", ".companion-grid"]]) {
      await page.locator(`.tablist [data-view='${view}']`).focus();
      await page.keyboard.press("Enter");
      await page.locator(drawn).waitFor();
      await settled(page);
      assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.view, document.activeElement.getAttribute("aria-pressed")]), [view, "true"]);
    }
    await close();
  });

  test("the Today tab shows today, and Read devotional returns to the chosen day", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04");
    await showView(page, "Devotional");
    await chooseDay(page, "2025-12-25");
    await showView(page, "Today");
    assert.equal(await shownTitle(page), entryOf("2026-03-04").title);
    await page.getByRole("button", { name: "Read devotional" }).click();
    await settled(page);
    assert.equal(await page.locator("#companion-date").inputValue(), "2025-12-25");
    assert.equal(await shownTitle(page), entryOf("2025-12-25").title);
    await close();
  });

  test("the host's event and the sidebar entry reset the page to today's Today view", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04");
    const resets = [
      ["the event", () => page.evaluate(() => window.dispatchEvent(new Event("orvane:companion")))],
      ["the sidebar", () => page.locator("#navigation [data-page='companion']").click()],
      ["Home's button", async () => {
        await page.locator(".brand").click();
        await page.locator("#hero-companion").click();
      }],
    ];
    for (const [way, reset] of resets) {
      await showView(page, "Devotional");
      await chooseDay(page, "2025-12-25");
      await reset();
      await page.locator(".tablist [data-view='today'][aria-pressed='true']").waitFor();
      await settled(page);
      assert.equal(await text(page, ".companion-card .eyebrow"), "Today's devotional", way);
      assert.equal(await shownTitle(page), entryOf("2026-03-04").title, way);
      await page.getByRole("button", { name: "Read devotional" }).click();
      await settled(page);
      assert.equal(await page.locator("#companion-date").inputValue(), "2026-03-04", way);
    }
    await close();
  });

  test("a start with #companion opens the Today view", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04", { hash: "#companion" });
    assert.equal(await page.locator("#navigation [aria-current='page']").getAttribute("data-page"), "companion");
    assert.equal(await pressedTab(page), "today");
    assert.equal(await shownTitle(page), entryOf("2026-03-04").title);
    await close();
  });
});

describe("the day's reflection and completed mark", () => {
  test("a reflection is saved under the devotion's date, shown as text, and cut at 4000 characters", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04");
    await showView(page, "Devotional");
    await chooseDay(page, "2026-02-27");
    const written = "  <b>Grateful</b> for\nrest  ";
    await page.locator("#personal-reflection").fill(written);
    await page.getByRole("button", { name: "Save reflection" }).click();
    await page.locator("#notice", { hasText: "Reflection saved." }).waitFor();
    let stored = await storedOnce(fixture, (s) => s.companion && s.companion.days["2026-02-27"]);
    assert.deepEqual(stored.companion.days, { "2026-02-27": { complete: false, reflection: "<b>Grateful</b> for\nrest" } });

    await page.reload();
    await ready(page);
    await page.locator("#navigation [data-page='companion']").click();
    await settled(page);
    await showView(page, "Devotional");
    assert.equal(await page.locator("#personal-reflection").inputValue(), "", "today has no reflection");
    await chooseDay(page, "2026-02-27");
    assert.equal(await page.locator("#personal-reflection").inputValue(), "<b>Grateful</b> for\nrest");
    assert.equal(await page.locator("#content b").count(), 0);

    // Longer text than the field takes, as a script or a paste past the limit could leave it.
    await page.locator("#personal-reflection").evaluate((area) => (area.value = "x".repeat(4100)));
    await page.getByRole("button", { name: "Save reflection" }).click();
    stored = await storedOnce(fixture, (s) => s.companion.days["2026-02-27"].reflection.startsWith("x"));
    assert.equal(stored.companion.days["2026-02-27"].reflection, "x".repeat(4000));

    // Cleared on a day that is not completed: the entry goes.
    await page.locator("#personal-reflection").fill("   ");
    await page.getByRole("button", { name: "Save reflection" }).click();
    stored = await storedOnce(fixture, (s) => !s.companion.days["2026-02-27"]);
    assert.deepEqual(stored.companion.days, {});
    await close();
  });

  test("the completed mark flips in place under the shown day and keeps the reflection", limit, async () => {
    const { page, close } = await companion({ companion: { days: { "2026-03-03": { reflection: "Kept" } } } }, "2026-03-04");
    await showView(page, "Devotional");
    await page.getByRole("button", { name: "Previous day" }).click();
    await page.locator("#companion-date[value='2026-03-03']").waitFor();
    const toggle = page.locator("[data-action='companion-complete']");
    const renders = await page.evaluate(() => renderID);
    await toggle.click();
    await page.locator("[data-action='companion-complete'][aria-pressed='true']").waitFor();
    assert.equal(await toggle.textContent(), "Completed");
    assert.equal(await toggle.locator("svg").count(), 1);
    assert.equal(await page.evaluate(() => renderID), renders, "the page is not drawn again");
    let stored = await storedOnce(fixture, (s) => s.companion && s.companion.days["2026-03-03"] && s.companion.days["2026-03-03"].complete);
    assert.deepEqual(stored.companion.days, { "2026-03-03": { complete: true, reflection: "Kept" } });

    // Today's devotion is still unread; completing today's turns its button into Revisit.
    await showView(page, "Today");
    assert.ok(await page.getByRole("button", { name: "Read devotional" }).isVisible());
    await page.getByRole("button", { name: "Read devotional" }).click();
    await settled(page);
    await chooseDay(page, "2026-03-04");
    await toggle.click();
    await page.locator("[data-action='companion-complete'][aria-pressed='true']").waitFor();
    await showView(page, "Today");
    assert.ok(await page.getByRole("button", { name: "Revisit devotional" }).isVisible());
    stored = await storedOnce(fixture, (s) => s.companion.days["2026-03-04"]);
    assert.deepEqual(stored.companion.days["2026-03-04"], { complete: true, reflection: "" });

    // Unmarking a day without a reflection removes its entry.
    await page.getByRole("button", { name: "Revisit devotional" }).click();
    await settled(page);
    await chooseDay(page, "2026-03-04");
    await toggle.click();
    await page.locator("[data-action='companion-complete'][aria-pressed='false']").waitFor();
    assert.equal(await toggle.textContent(), "Mark complete");
    stored = await storedOnce(fixture, (s) => !s.companion.days["2026-03-04"]);
    assert.deepEqual(Object.keys(stored.companion.days), ["2026-03-03"]);
    await close();
  });

  test("a refused save shows the host's message and keeps the change for the next save", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04");
    await showView(page, "Devotional");
    await page.route("**/api/state", (route) => route.fulfill({ status: 500, contentType: "text/plain", body: "Could not save reading data\n" }), { times: 1 });
    await page.locator("[data-action='companion-complete']").click();
    await page.locator("#notice", { hasText: "Could not save reading data" }).waitFor();
    assert.equal(await page.locator("[data-action='companion-complete']").getAttribute("aria-pressed"), "true");
    await page.locator("#personal-reflection").fill("Later");
    await page.getByRole("button", { name: "Save reflection" }).click();
    const stored = await storedOnce(fixture, (s) => s.companion && s.companion.days["2026-03-04"]);
    assert.deepEqual(stored.companion.days, { "2026-03-04": { complete: true, reflection: "Later" } });
    await close();
  });
});

describe("goal tiles, the streak and today's plan", () => {
  const dates = (...days) => {
    const read = days.map((_, index) => `GEN:${index + 1}`);
    return { read, completionDates: Object.fromEntries(read.map((key, index) => [key, days[index]])) };
  };
  // Today, the completion dates, the goals, and the tiles: today, this week, streak.
  const cases = [
    ["none", "2026-03-04", dates(), {}, ["0 / 3", "0 / 21", "0", "Days in a row"]],
    ["only today", "2026-03-04", dates("2026-03-04"), {}, ["1 / 3", "1 / 21", "1", "Day streak"]],
    ["yesterday and the day before, not today", "2026-03-04", dates("2026-03-03", "2026-03-02"), {}, ["0 / 3", "2 / 21", "2", "Days in a row"]],
    ["a broken streak", "2026-03-04", dates("2026-03-04", "2026-03-02", "2026-03-01"), {}, ["1 / 3", "2 / 21", "1", "Day streak"]],
    ["on a Monday, Sunday's chapter has left the week", "2026-03-02", dates("2026-03-02", "2026-03-02", "2026-03-01"), {}, ["2 / 3", "2 / 21", "2", "Days in a row"]],
    ["on a Sunday the week reaches back to Monday", "2026-03-08", dates("2026-03-02", "2026-03-08", "2026-03-01"), {}, ["1 / 3", "2 / 21", "1", "Day streak"]],
    ["across the new year", "2026-01-01", dates("2026-01-01", "2025-12-31", "2025-12-30", "2025-12-29"), { weeklyGoal: 2 }, ["1 / 3", "4 / 2", "4", "Days in a row"]],
    ["five today against a goal of three", "2026-03-04", dates(...Array(5).fill("2026-03-04")), {}, ["5 / 3", "5 / 21", "1", "Day streak"]],
  ];
  for (const [name, today, stored, goals, expected] of cases) {
    test(`tiles: ${name}`, limit, async () => {
      const { page, close } = await companion({ ...stored, companion: goals }, today);
      const tiles = page.locator(".goal-tile");
      assert.deepEqual(await tiles.locator("strong").allTextContents(), expected.slice(0, 3));
      assert.deepEqual(await tiles.locator("span").allTextContents(), ["Chapters today", "Chapters this week", expected[3]]);
      const bars = await tiles.locator("progress").evaluateAll((all) => all.map((bar) => [bar.value, bar.max, bar.getAttribute("aria-label")]));
      const [daily, dailyGoal] = expected[0].split(" / ").map(Number);
      const [weekly, weeklyGoal] = expected[1].split(" / ").map(Number);
      assert.deepEqual(bars, [
        [Math.min(daily, dailyGoal), dailyGoal, "Chapters today"],
        [Math.min(weekly, weeklyGoal), weeklyGoal, "Chapters this week"],
      ]);
      await close();
    });
  }

  test("marking a chapter read on the reader counts on the companion at once", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04");
    await page.evaluate(() => openChapter("JHN", 1));
    await page.getByRole("button", { name: "Mark as read" }).click();
    await page.locator("#navigation [data-page='companion']").click();
    await settled(page);
    assert.deepEqual(await page.locator(".goal-tile strong").allTextContents(), ["1 / 3", "1 / 21", "1"]);
    await page.evaluate(() => savedWrites);
    await close();
  });

  test("today's plan lists its chapters with their read state, or says why there are none", limit, async () => {
    const plans = [
      ["2026-03-04", {}, "Choose a plan to get a daily list of chapters.", [], "Choose a plan"],
      ["2026-03-04", { plan: { months: 3, start: "2026-05-01" } }, "Your plan has no chapters assigned today.", [], "Open reading plan"],
      ["2025-01-01", { plan: { months: 3, start: "2025-01-01" }, read: ["GEN:2", "EXO:1"] }, "1 of 13 assigned chapters read.", Array.from({ length: 13 }, (_, i) => `Genesis ${i + 1}`), "Open reading plan"],
    ];
    for (const [today, stored, line, chapters, action] of plans) {
      const { page, close } = await companion(stored, today);
      const card = page.locator(".companion-card").nth(2);
      assert.equal(await card.locator("h2").textContent(), "Today's reading plan");
      assert.equal(await card.locator("p.muted").textContent(), line);
      assert.deepEqual(await card.locator(".chapter-list button").allTextContents(), chapters);
      const drawn = await card.locator(".chapter-list button").evaluateAll((all) => all.map((b) => b.querySelector("svg path").getAttribute("d")));
      const check = await page.evaluate(() => icons.check);
      assert.deepEqual(drawn.map((d) => check.includes(`d="${d}"`)), chapters.map((label) => label === "Genesis 2"));
      assert.equal(await card.locator("[data-action='plan-home']").textContent(), action);
      if (chapters.length) {
        await card.locator(".chapter-list button", { hasText: /^Genesis 3$/ }).click();
        await page.locator(".chapter-text").waitFor();
        assert.equal(await text(page, "#content h1"), "Genesis 3");
        await page.evaluate(() => savedWrites);
      }
      await close();
    }
  });
});

describe("loading the library", () => {
  test("renders share one request for the library, and it is not asked for again", limit, async () => {
    let requests = 0;
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const { page, close } = await openWith(fixture, {}, {
      prepare: (p) =>
        p.route("**/devotions.json", async (route) => {
          requests += 1;
          await held;
          await route.fulfill({ json: library });
        }),
    });
    await page.locator("#navigation [data-page='companion']").click();
    await page.locator(".tablist [data-view='devotion']").click();
    await page.locator(".tablist [data-view='library']").click();
    await page.locator(".tablist [data-view='today']").click();
    release();
    await settled(page);
    await showView(page, "Library");
    await showView(page, "Devotional");
    assert.equal(requests, 1);
    assert.equal(await pressedTab(page), "devotion");
    await close();
  });

  test("a library that cannot be loaded says so, and the next render asks again", limit, async () => {
    const failures = [
      [(route) => route.fulfill({ status: 404, contentType: "text/plain", body: "Not found\n" }), "Could not open the devotional library."],
      [(route) => route.fulfill({ contentType: "application/json", body: '{"not":"a list"}' }), "Could not open the devotional library."],
      [(route) => route.abort("connectionrefused"), "Failed to fetch"],
    ];
    for (const [fail, message] of failures) {
      let calls = 0;
      const serve = (route) => (++calls === 1 ? fail(route) : route.fulfill({ json: library }));
      const { page, close } = await companion({}, "2026-03-04", { serve });
      assert.equal(await text(page, "#content .error[role='alert']"), message);
      assert.equal(await page.locator("#content .tablist").count(), 0);
      await page.locator("#navigation [data-page='companion']").click();
      await page.locator(".companion-card").first().waitFor();
      assert.equal(calls, 2);
      await close();
    }
  });

  test("an entry missing from the library or a verse missing from WEB is reported", limit, async () => {
    const cases = [
      [[], "This devotional could not be found."],
      [[{ ...library[0], chapter: 23, verse: 99 }], "This devotional verse could not be opened."],
      [[{ ...library[0], book: "PSA", chapter: 151 }], "Chapter not found"],
    ];
    for (const [entries, message] of cases) {
      const { page, close } = await companion({}, "2026-03-04", { serve: (route) => route.fulfill({ json: entries }) });
      assert.equal(await text(page, "#content .error[role='alert']"), message);
      await close();
    }
    // A library position past the end.
    const { page, close } = await companion({}, "2026-03-04");
    await page.evaluate(() => openLibraryDevotion(10));
    await page.locator("#content .error", { hasText: "This devotional could not be found." }).waitFor();
    await close();
  });
});

describe("reading the devotion aloud", () => {
  let speaking;
  before(async () => {
    speaking = await setUp(undefined, { sound: true });
  });
  after(() => speaking.close());

  const hostActive = async () => (await (await fetch(speaking.host.base + "api/speech")).json()).active;
  const shown = (page) => page.evaluate(() => [document.getElementById("devotion-listen").hidden, document.getElementById("devotion-stop").hidden]);

  test("Listen to verse reads the devotion's verse in WEB, its stop button ends it, and a new view keeps the buttons right", { timeout: 90000 }, async () => {
    // The Bible's longest verse, read slowly, so that it is still being read when the view changes.
    const long = [{ ...library[0], book: "EST", chapter: 8, verse: 9 }];
    const { page, close } = await companion({ translation: "kjv", rate: -3 }, "2026-03-04", { on: speaking, serve: (route) => route.fulfill({ json: long }) });
    const bodies = [];
    page.on("request", (request) => new URL(request.url()).pathname.endsWith("/api/speech") && bodies.push([request.method(), request.postData()]));
    assert.deepEqual(await shown(page), [false, true]);

    await page.getByRole("button", { name: "Listen to verse" }).click();
    await page.locator("#devotion-stop:not([hidden])").waitFor();
    assert.deepEqual(await shown(page), [true, false]);
    assert.deepEqual(JSON.parse(bodies[0][1]), { book: "EST", chapter: 8, verse: 9, translation: "web", rate: -3 });
    assert.equal(await hostActive(), true);
    assert.equal(await page.evaluate(() => state.translation), "kjv", "listening leaves the reading translation");

    // Another view of the same page goes on reading and draws its buttons as they are.
    await showView(page, "Devotional");
    assert.deepEqual(await shown(page), [true, false]);
    assert.equal(await hostActive(), true);

    await page.getByRole("button", { name: "Stop audio" }).click();
    await page.locator("#devotion-listen:not([hidden])").waitFor();
    assert.deepEqual(await shown(page), [false, true]);
    assert.equal(await hostActive(), false);
    assert.ok(bodies.some(([method]) => method === "DELETE"));
    await close();
  });

  test("by keyboard, the focus moves from Listen to verse to Stop audio and back", { timeout: 90000 }, async () => {
    const long = [{ ...library[0], book: "EST", chapter: 8, verse: 9 }];
    const { page, close } = await companion({ rate: -3 }, "2026-03-04", { on: speaking, serve: (route) => route.fulfill({ json: long }) });
    const focused = () => page.evaluate(() => document.activeElement.id);
    await page.locator("#devotion-listen").focus();
    await page.keyboard.press("Enter");
    await page.locator("#devotion-stop:not([hidden])").waitFor();
    assert.equal(await focused(), "devotion-stop");
    await page.keyboard.press("Enter");
    await page.locator("#devotion-listen:not([hidden])").waitFor();
    assert.equal(await focused(), "devotion-listen");
    assert.equal(await hostActive(), false);
    await close();
  });
});

describe("the shipped library", () => {
  test("gives December 31 its last devotion, with the verse in WEB, and is asked for once", limit, async () => {
    let requests = 0;
    const { page, close } = await companion({}, "1970-12-31", {
      serve: async (route) => {
        requests += 1;
        await route.continue();
      },
    });
    const last = shipped[364];
    assert.equal(await shownTitle(page), last.title);
    const verse = await page.evaluate(async ([book, chapter, number]) => cleanText((await getChapter(book, chapter, "web")).find((v) => v.number === number).text), [last.book, last.chapter, last.verse]);
    assert.equal(await text(page, ".companion-card .daily-quote"), verse);
    await showView(page, "Devotional");
    assert.deepEqual(await page.locator(".devotional-body p").allTextContents(), [last.reflection, last.action, last.prayer]);
    await showView(page, "Library");
    await showView(page, "Today");
    assert.equal(requests, 1);
    await close();
  });
});

const shipped = JSON.parse(await readFile(new URL("../../app/ui/devotions.json", import.meta.url), "utf8"));
const feasts = JSON.parse(await readFile(new URL("../../app/ui/moving-feasts.json", import.meta.url), "utf8"));

describe("Holy Week, Easter, the Ascension and Pentecost", () => {
  const positionOf = (feast) => shipped.findIndex((entry) => entry.book === feast.book && entry.chapter === feast.chapter && entry.verse === feast.verse);
  const feast = (easter) => shipped[positionOf(feasts.find((row) => row.easter === easter))];
  const iso = (date) => date.toISOString().slice(0, 10);

  // Western Easter as published, earliest and latest of the range among them.
  const published = [
    "1900-04-15", "1913-03-23", "1943-04-25", "1954-04-18", "1961-04-02", "1974-04-14", "1981-04-19", "2000-04-23", "2008-03-23",
    "2011-04-24", "2018-04-01", "2019-04-21", "2024-03-31", "2025-04-20", "2026-04-05", "2027-03-28", "2029-04-01", "2038-04-25",
    "2049-04-18", "2057-04-22", "2076-04-19", "2095-04-24", "2100-03-28",
  ];
  // Gauss's rule in Lichtenberg's form, worked out apart from the page's computus.
  function gaussEaster(year) {
    const k = Math.floor(year / 100);
    const m = 15 + Math.floor((3 * k + 3) / 4) - Math.floor((8 * k + 13) / 25);
    const s = 2 - Math.floor((3 * k + 3) / 4);
    const a = year % 19;
    const d = (19 * a + m) % 30;
    const r = Math.floor((d + Math.floor(a / 11)) / 29);
    const full = 21 + d - r;
    const sunday = 7 - ((year + Math.floor(year / 4) + s) % 7);
    const march = full + 7 - ((full - sunday) % 7);
    return iso(new Date(Date.UTC(year, 2, march)));
  }
  const years = Array.from({ length: 201 }, (_, i) => 1900 + i);

  test("the computus gives the published Easter dates, and agrees with Gauss's rule from 1900 to 2100", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04", { serve: null });
    const computed = await page.evaluate((all) => all.map((year) => easterDate(year)), years);
    for (const date of published) assert.equal(computed[Number(date.slice(0, 4)) - 1900], date);
    assert.deepEqual(computed, years.map(gaussEaster));
    for (const date of computed) assert.ok(date.slice(5) >= "03-22" && date.slice(5) <= "04-25", date);
    await close();
  });

  test("every year from 1900 to 2100 shows the feasts on their real days and each entry once", limit, async () => {
    const { page, close } = await companion({}, "2026-03-04", { serve: null });
    // The position each day of each year shows, leap days included.
    const shown = await page.evaluate(async (all) => {
      const entries = await loadDevotions();
      return all.map((year) => {
        const days = [];
        for (let day = dayNumber(`${year}-01-01`); day <= dayNumber(`${year}-12-31`); day += 1) {
          const date = isoFromDay(day);
          days.push([date, movedDevotionIndex(date, devotionIndex(date, entries.length), entries)]);
        }
        return days;
      });
    }, years);
    for (const [index, year] of years.entries()) {
      const days = new Map(shown[index]);
      const leap = days.has(`${year}-02-29`);
      assert.equal(days.size, leap ? 366 : 365);
      // A leap day shares March 1's devotion, as the calendar rule has it; every other day shows its own.
      if (leap) assert.equal(days.get(`${year}-02-29`), days.get(`${year}-03-01`), `${year}-02-29`);
      const positions = [...days].filter(([date]) => !date.endsWith("-02-29")).map(([, position]) => position);
      assert.equal(new Set(positions).size, 365, `${year}: every entry once`);
      const easter = new Date(`${gaussEaster(year)}T00:00:00Z`);
      for (const row of feasts) {
        const real = iso(new Date(easter.getTime() + row.easter * 86400000));
        assert.equal(days.get(real), positionOf(row), `${year}: Easter ${row.easter > 0 ? "+" : ""}${row.easter} on ${real}`);
      }
      // With Easter on April 1 nothing moves.
      if (gaussEaster(year).endsWith("-04-01")) {
        assert.deepEqual(positions, Array.from({ length: 365 }, (_, position) => position), `${year}`);
      }
    }
    await close();
  });

  test("the pages of 2025 and 2026 show Holy Week and Easter on their days, and a reflection keeps its date", limit, async () => {
    const { page, close } = await companion({}, "2026-04-05", { serve: null });
    assert.equal(await shownTitle(page), feast(0).title, "Easter Day 2026");
    await showView(page, "Devotional");
    const days = [
      ["2026-03-29", -7], ["2026-04-01", -4], ["2026-04-02", -3], ["2026-04-03", -2], ["2026-04-06", 1], ["2026-05-14", 39], ["2026-05-24", 49],
      ["2025-04-13", -7], ["2025-04-18", -2], ["2025-04-20", 0], ["2025-05-29", 39], ["2025-06-08", 49],
    ];
    for (const [day, easter] of days) {
      await chooseDay(page, day);
      assert.equal(await shownTitle(page), feast(easter).title, day);
    }
    // The day after the block in 2026 shows what the calendar gives it, and March 25 an entry the block pushed out.
    await chooseDay(page, "2026-04-07");
    assert.equal(await shownTitle(page), shipped[96].title);
    await chooseDay(page, "2026-03-25");
    assert.equal(await shownTitle(page), shipped[92].title);

    await chooseDay(page, "2026-04-05");
    await page.locator("#personal-reflection").fill("He is risen");
    await page.getByRole("button", { name: "Save reflection" }).click();
    const stored = await storedOnce(fixture, (s) => s.companion && s.companion.days["2026-04-05"]);
    assert.deepEqual(stored.companion.days, { "2026-04-05": { complete: false, reflection: "He is risen" } });
    // A year on, April 5 shows another devotion and no reflection; the written one stays on its date.
    await chooseDay(page, "2027-04-05");
    assert.notEqual(await shownTitle(page), feast(0).title);
    assert.equal(await page.locator("#personal-reflection").inputValue(), "");
    await chooseDay(page, "2026-04-05");
    assert.equal(await page.locator("#personal-reflection").inputValue(), "He is risen");
    await close();
  });

  test("a table of moving feasts that cannot be loaded fails the library, and the next render asks again", limit, async () => {
    let calls = 0;
    const session = await openWith(fixture, {}, {
      prepare: async (p) => {
        await p.clock.setFixedTime(new Date("2026-03-04T12:00:00"));
        await p.route("**/moving-feasts.json", (route) => (++calls === 1 ? route.fulfill({ status: 404, contentType: "text/plain", body: "Not found\n" }) : route.continue()));
      },
    });
    await session.page.locator("#navigation [data-page='companion']").click();
    await settled(session.page);
    assert.equal(await text(session.page, "#content .error[role='alert']"), "Could not open the devotional library.");
    await session.page.locator("#navigation [data-page='companion']").click();
    await session.page.locator(".companion-card").first().waitFor();
    assert.equal(calls, 2);
    await session.close();
  });
});

describe("every view", () => {
  for (const colorScheme of ["light", "dark"]) {
    test(`draws without a page error or content-policy violation, in the ${colorScheme} theme`, limit, async () => {
      const stored = { read: ["GEN:1"], completionDates: { "GEN:1": "2026-03-04" }, plan: { months: 12, start: "2026-01-01" } };
      const { page, problems, close } = await companion(stored, "2026-03-04", { serve: null });
      await page.emulateMedia({ colorScheme });
      await page.waitForFunction((theme) => document.documentElement.dataset.theme === theme, colorScheme);
      const tile = await page.locator(".goal-tile").first().evaluate((element) => getComputedStyle(element).backgroundColor);
      assert.equal(tile, colorScheme === "light" ? "rgb(237, 241, 232)" : "rgb(36, 61, 50)", "the tile takes the theme's tint");
      for (const label of ["Devotional", "Library"]) await showView(page, label);
      await page.locator("[data-action='companion-devotion']").last().click();
      await page.locator("#content article .eyebrow", { hasText: "Devotional library" }).waitFor();
      await showView(page, "Today");
      await showView(page, "Goals & reminders");
      await page.locator("#companion-goal-form").waitFor();
      assert.equal(await page.locator("body [style]").count(), 0);
      assert.deepEqual(problems, []);
      await close();
    });
  }
});
