// The annual reading module on a fixed clock: the fixed devotion of each calendar day, the library
// browsed by month, and a reading plan that can be skipped or removed.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test, setUp, openWith, storedOnce, text } from "./harness.js";

// The shipped library; a test that needs another length serves a part of it instead.
const devotions = JSON.parse(await readFile(new URL("../../app/ui/devotions.json", import.meta.url), "utf8"));

const limit = { timeout: 120000 };

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

async function openOn(stored, today, entries) {
  return openWith(fixture, stored, {
    prepare: async (page) => {
      await page.clock.setFixedTime(new Date(`${today}T12:00:00`));
      if (entries) await page.route("**/devotions.json", (route) => route.fulfill({ json: entries }));
    },
  });
}

// The companion's render is done once its loading line is gone.
function settled(page) {
  return page.waitForFunction(() => page === "companion" && !document.querySelector("#content .loading") && document.querySelector("#content .tablist, #content .error"));
}

async function companionView(page, label) {
  if ((await page.evaluate(() => page)) !== "companion") await page.locator("#navigation [data-page='companion']").click();
  await settled(page);
  await page.locator(".tablist button", { hasText: label }).click();
  await settled(page);
}

const libraryDays = (page) => page.locator(".devotion-list .devotion-num").allTextContents();

describe("the devotion of a calendar day", () => {
  test("each date maps to its place in a year of 365 days, leap day and December 31 included", limit, async () => {
    const { page, close } = await openOn({}, "2026-03-04");
    const cases = [
      ["2026-01-01", 0], ["2026-01-31", 30], ["2026-02-01", 31], ["2026-02-28", 58],
      ["2024-02-29", 59], ["2024-03-01", 59], ["2025-03-01", 59], ["2024-12-31", 364], ["2025-12-31", 364],
      ["0001-01-01", 0], ["9998-12-31", 364],
    ];
    const positions = await page.evaluate((days) => days.map(([day]) => devotionIndex(day, 365)), cases);
    assert.deepEqual(positions, cases.map(([, position]) => position));
    // Another length, or a text that is no date, keeps the companion's own rule.
    assert.deepEqual(
      await page.evaluate(() => [devotionIndex("1970-01-11", 10), devotionIndex("1969-12-31", 10), devotionIndex("2026-13-01", 365), devotionIndex("2026-1-01", 365)]),
      await page.evaluate(() => [0, 9, ((dayNumber("2026-13-01") % 365) + 365) % 365, ((dayNumber("2026-1-01") % 365) + 365) % 365]),
    );

    // The Devotional view of a leap day shows March 1's entry, Day 60.
    await companionView(page, "Devotional");
    await page.locator("#companion-date").fill("2024-02-29");
    await page.locator("#companion-date[value='2024-02-29']").waitFor();
    await settled(page);
    assert.equal(await text(page, ".companion-card h2"), devotions[59].title);
    await close();
  });
});

describe("the library by month", () => {
  test("opens on the current month, lists that month's days, and keeps the chosen month across visits", limit, async () => {
    const { page, close } = await openOn({}, "2026-02-10");
    await companionView(page, "Library");
    assert.equal(await text(page, ".companion-card .eyebrow"), "365 daily Scripture reflections");
    assert.equal(await text(page, ".companion-card h2"), "Devotional library");
    const picker = page.locator("label.library-month #devotion-month.control");
    assert.equal(await picker.getAttribute("aria-label"), "Select devotional month");
    assert.deepEqual(await picker.locator("option").evaluateAll((list) => list.map((option) => [option.value, option.textContent])), [
      ["0", "January"], ["1", "February"], ["2", "March"], ["3", "April"], ["4", "May"], ["5", "June"],
      ["6", "July"], ["7", "August"], ["8", "September"], ["9", "October"], ["10", "November"], ["11", "December"],
    ]);
    assert.equal(await picker.inputValue(), "1");
    const february = await libraryDays(page);
    assert.deepEqual(february, Array.from({ length: 28 }, (_, index) => `Day ${32 + index}`));
    const first = page.locator(".devotion-list .devotion-link").first();
    assert.deepEqual(await first.evaluate((b) => [b.dataset.action, b.dataset.index, b.querySelector("strong").textContent]), ["companion-devotion", "31", devotions[31].title]);

    await picker.selectOption("11");
    await page.locator(".devotion-list .devotion-num", { hasText: "Day 365" }).waitFor();
    const december = await libraryDays(page);
    assert.deepEqual([december.length, december[0], december.at(-1)], [31, "Day 335", "Day 365"]);

    await picker.selectOption("5");
    await page.locator(".devotion-list .devotion-num", { hasText: "Day 152" }).waitFor();
    await page.locator("#navigation [data-page='home']").click();
    await page.locator(".hero").waitFor();
    await page.locator("#navigation [data-page='companion']").click();
    await settled(page);
    assert.equal(await page.locator(".tablist [aria-pressed='true']").getAttribute("data-view"), "today");
    await companionView(page, "Library");
    assert.equal(await page.locator("#devotion-month").inputValue(), "5");
    assert.equal((await libraryDays(page))[0], "Day 152");

    await page.locator(".devotion-list .devotion-link[data-index='159']").click();
    await settled(page);
    assert.equal(await text(page, ".companion-card h2"), devotions[159].title);
    assert.equal(await text(page, ".companion-card .eyebrow"), "Devotional library");
    await close();
  });

  test("months stepped through by keyboard keep the picker focused", limit, async () => {
    const { page, close } = await openOn({}, "2026-02-10");
    await companionView(page, "Library");
    await page.locator("#devotion-month").focus();
    for (const [key, month, day] of [["ArrowDown", "2", "Day 60"], ["ArrowDown", "3", "Day 91"], ["ArrowUp", "2", "Day 60"]]) {
      await page.keyboard.press(key);
      await page.locator(".devotion-list .devotion-num", { hasText: day }).first().waitFor();
      assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.value]), ["devotion-month", month], key);
    }
    await close();
  });

  test("a library of another length keeps the companion's single list", limit, async () => {
    const { page, close } = await openOn({}, "2026-02-10", devotions.slice(0, 10));
    await companionView(page, "Library");
    assert.equal(await page.locator("#devotion-month").count(), 0);
    assert.equal(await page.locator(".devotion-list .devotion-link").count(), 10);
    await close();
  });
});

describe("an optional reading plan", () => {
  const planButton = (page, name) => page.locator("#plan-form .plan-alternative").getByRole("button", { name, exact: true });

  test("without a plan, Skip opens the saved place, or Genesis 1 when there is none", limit, async () => {
    for (const [stored, heading, verse] of [[{}, "Genesis 1", 0], [{ position: { book: "ROM", chapter: 8, verse: 28 } }, "Romans 8", 28]]) {
      const { page, close } = await openOn(stored, "2026-02-10");
      await page.locator("#navigation [data-page='plan']").click();
      const skip = planButton(page, "Skip for now — just read the Bible");
      await skip.waitFor();
      assert.deepEqual(await skip.evaluate((b) => [b.type, b.className, b.previousElementSibling, b.parentElement.previousElementSibling.textContent]), ["button", "button quiet", null, "Start plan"]);
      await skip.click();
      await page.locator("#content h1", { hasText: heading }).waitFor();
      assert.deepEqual(await page.evaluate(() => state.position), { ...(stored.position || { book: "GEN", chapter: 1 }), verse });
      assert.equal(await page.evaluate(() => state.plan), null, "skipping starts no plan");
      await close();
    }
  });

  test("Remove drops only the plan, says so, and the page offers the start form again", limit, async () => {
    const stored = {
      plan: { months: 3, start: "2026-02-01" },
      read: ["GEN:1", "GEN:2"],
      completionDates: { "GEN:1": "2026-02-01", "GEN:2": "2026-02-02" },
      marks: { "JHN:3:16": { bookmark: true, highlight: false, note: "", translation: "kjv", updated: 1 } },
      targetRead: ["PSA:23"],
    };
    const { page, close } = await openOn(stored, "2026-02-10");
    await page.locator("#navigation [data-page='plan']").click();
    const remove = page.locator("details #plan-form .plan-alternative [data-action='plan-remove']", { hasText: "Remove this plan (keep reading progress)" });
    await remove.waitFor({ state: "attached" });
    await page.locator("details summary").click();
    await remove.click();
    await page.locator("#notice", { hasText: "Reading plan removed. Your completed chapters and saved verses remain." }).waitFor();
    await planButton(page, "Skip for now — just read the Bible").waitFor();
    const saved = await storedOnce(fixture, (document) => document.plan === null);
    assert.equal(saved.plan, null);
    for (const key of ["read", "completionDates", "marks", "targetRead"]) assert.deepEqual(saved[key], stored[key], key);

    await page.locator("#navigation [data-page='home']").click();
    await page.locator(".card:has(progress) h2", { hasText: "Read the whole Bible" }).waitFor();
    assert.equal(await text(page, ".card:has(progress) .row.spread strong"), "2 of 1,189 chapters");
    await close();
  });

  test("a failed save keeps the plan removed in memory and shows the host's message only", limit, async () => {
    const { page, close } = await openOn({ plan: { months: 6, start: "2026-02-01" } }, "2026-02-10");
    await page.locator("#navigation [data-page='plan']").click();
    await page.locator("details summary").click();
    await page.route("**/api/state", (route) => (route.request().method() === "PUT" ? route.fulfill({ status: 500, body: "Could not save reading data\n" }) : route.continue()));
    const before = await page.evaluate(() => renderID);
    await page.getByRole("button", { name: "Remove this plan (keep reading progress)" }).click();
    await page.locator("#notice", { hasText: "Could not save reading data" }).waitFor();
    assert.deepEqual(await page.evaluate(() => [state.plan, renderID]), [null, before]);
    await close();
  });
});
