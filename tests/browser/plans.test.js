// The reading plan page on a fixed clock: plan dates, the chapters of a day, stepping, ticking and the form.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { test, setUp, openWith, storedOnce, storedState, text } from "./harness.js";

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

// Opens the plan page from `stored` with the clock fixed at noon (local time) of `today`.
async function planPage(stored, today) {
  const session = await openWith(fixture, stored, { prepare: (page) => page.clock.setFixedTime(new Date(`${today}T12:00:00`)) });
  await session.page.locator("#navigation [data-page='plan']").click();
  await session.page.locator("#content .card").first().waitFor();
  return session;
}

const chapterLinks = (page) => page.locator(".chapter-list .chapter-link").allTextContents();
const dayLine = (page) => text(page, ".card p.muted");

function range(book, from, to) {
  return Array.from({ length: to - from + 1 }, (_, index) => `${book} ${from + index}`);
}

describe("plan page", () => {
  test("a 3-month plan from New Year gives Genesis 1-13 on day 1 and Revelation 9-22 on day 91", async () => {
    const { page, close } = await planPage({ plan: { months: 3, start: "2025-01-01" } }, "2025-01-01");
    assert.equal(await text(page, ".section-head p"), "3 months · Wednesday, January 1, 2025 to Tuesday, April 1, 2025");
    assert.equal(await text(page, ".card h2"), "Today's reading");
    assert.equal(await dayLine(page), "Day 1 of 91 · 0 of 13 chapters read");
    assert.deepEqual(await chapterLinks(page), range("Genesis", 1, 13));
    assert.equal(await page.getByRole("button", { name: "Previous day" }).isDisabled(), true);
    assert.equal(await page.getAttribute("#plan-day", "min"), "2025-01-01");
    assert.equal(await page.getAttribute("#plan-day", "max"), "2025-04-01");

    await page.fill("#plan-day", "2025-04-01");
    await page.locator(".card p.muted", { hasText: "Day 91 of 91" }).waitFor();
    assert.equal(await dayLine(page), "Day 91 of 91 · 0 of 14 chapters read");
    assert.deepEqual(await chapterLinks(page), range("Revelation", 9, 22));
    assert.equal(await text(page, ".card h2"), "Daily reading");
    assert.equal(await page.getByRole("button", { name: "Next day" }).isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Previous day" }).isDisabled(), false);

    await page.getByRole("button", { name: "Today", exact: true }).click();
    await page.locator(".card p.muted", { hasText: "Day 1 of 91" }).waitFor();

    // With the date emptied the step buttons refuse and the day stays.
    await page.fill("#plan-day", "");
    await page.getByRole("button", { name: "Next day" }).click();
    await page.locator("#notice", { hasText: "Choose a reading date first." }).waitFor();
    assert.equal(await dayLine(page), "Day 1 of 91 · 0 of 13 chapters read");
    await close();
  });

  test("before its start a plan shows its first day, after its end its last", async () => {
    for (const [today, day] of [["2024-12-20", "Day 1 of 91"], ["2025-05-01", "Day 91 of 91"]]) {
      const { page, close } = await planPage({ plan: { months: 3, start: "2025-01-01" } }, today);
      assert.ok((await dayLine(page)).startsWith(day + " · "), today);
      assert.equal(await text(page, ".card h2"), "Daily reading");
      await close();
    }
  });

  test("ticking a past day's chapter records today's date, and the day steps by one", async () => {
    const { page, close } = await planPage({ plan: { months: 3, start: "2025-01-01" } }, "2025-01-05");
    assert.equal(await dayLine(page), "Day 5 of 91 · 0 of 13 chapters read");
    await page.getByRole("button", { name: "Previous day" }).click();
    await page.locator(".card p.muted", { hasText: "Day 4 of 91" }).waitFor();
    await page.getByRole("button", { name: "Previous day" }).click();
    await page.locator(".card p.muted", { hasText: "Day 3 of 91" }).waitFor();
    const first = (await chapterLinks(page))[0];
    assert.equal(first, "Genesis 27");

    const toggle = page.locator(".chapter-item").first().locator("[data-action='plan-complete']");
    assert.equal(await toggle.textContent(), "Mark read");
    await toggle.click();
    await page.locator(".card p.muted", { hasText: "1 of 13 chapters read" }).waitFor();
    assert.equal(await dayLine(page), "Day 3 of 91 · 1 of 13 chapters read");
    assert.equal(await toggle.textContent(), "Read");
    assert.equal(await toggle.getAttribute("aria-pressed"), "true");
    const stored = await storedOnce(fixture, (document) => document.read.includes("GEN:27"));
    assert.deepEqual(stored.read, ["GEN:27"]);
    assert.deepEqual(stored.completionDates, { "GEN:27": "2025-01-05" });

    await page.getByRole("button", { name: "Next day" }).click();
    await page.locator(".card p.muted", { hasText: "Day 4 of 91" }).waitFor();
    assert.equal(await text(page, ".card h2"), "Daily reading");

    // Coming back from another page starts on today again.
    await page.locator("#navigation [data-page='home']").click();
    await page.locator(".hero").waitFor();
    await page.locator("#navigation [data-page='plan']").click();
    await page.locator(".card p.muted", { hasText: "Day 5 of 91" }).waitFor();
    assert.equal(await text(page, ".card h2"), "Today's reading");
    await close();
  });

  test("the step buttons pressed from the keyboard keep the focus, passing it across at the plan's first day", async () => {
    const { page, close } = await planPage({ plan: { months: 3, start: "2025-01-01" } }, "2025-01-03");
    const focused = () => page.evaluate(() => document.activeElement.textContent.trim());
    await page.getByRole("button", { name: "Previous day" }).focus();
    await page.keyboard.press("Enter");
    await page.locator(".card p.muted", { hasText: "Day 2 of 91" }).waitFor();
    assert.equal(await focused(), "Previous day");
    await page.keyboard.press("Enter");
    await page.locator(".card p.muted", { hasText: "Day 1 of 91" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Previous day" }).isDisabled(), true);
    assert.equal(await focused(), "Next day");
    await page.keyboard.press("Space");
    await page.locator(".card p.muted", { hasText: "Day 2 of 91" }).waitFor();
    assert.equal(await focused(), "Next day");
    await close();
  });

  // The field changes at every digit typed (the year 2 on the way to 2025); a page drawn anew
  // under the keyboard would take the rest of the typing away.
  test("a reading date typed into the field keeps the focus and shows that day", async () => {
    const { page, close } = await planPage({ plan: { months: 3, start: "2025-01-01" } }, "2025-01-05");
    await page.locator("#plan-day").focus();
    await page.keyboard.type("03152025", { delay: 20 });
    await page.locator("#plan-day[value='2025-03-15']").waitFor();
    assert.equal(await page.locator("#plan-day").inputValue(), "2025-03-15");
    assert.equal(await page.evaluate(() => document.activeElement.id), "plan-day");
    assert.equal(await dayLine(page), "Day 74 of 91 · 0 of 13 chapters read");
    assert.equal(await text(page, ".card h2"), "Daily reading");
    assert.equal(await page.getByRole("button", { name: "Previous day" }).isDisabled(), false);

    // A year after the plan shows its last day; the field keeps what was typed until it is left.
    await page.keyboard.type("2026", { delay: 20 });
    await page.locator(".card p.muted", { hasText: "Day 91 of 91" }).waitFor();
    assert.equal(await page.locator("#plan-day").inputValue(), "2026-03-15");
    assert.equal(await page.evaluate(() => document.activeElement.id), "plan-day");
    await page.locator("#plan-day").blur();
    assert.equal(await page.locator("#plan-day").inputValue(), "2025-04-01");
    await page.getByRole("button", { name: "Previous day" }).click();
    await page.locator(".card p.muted", { hasText: "Day 90 of 91" }).waitFor();
    assert.equal(await page.locator("#plan-day").inputValue(), "2025-03-31");
    await close();
  });
});

describe("plan form", () => {
  // [start, months, end label, days]
  const plans = [
    ["2025-01-31", "3", "Wednesday, April 30, 2025", 90],
    ["2023-11-30", "3", "Thursday, February 29, 2024", 92],
    ["2024-01-01", "12", "Wednesday, January 1, 2025", 367],
    ["9998-12-31", "12", "Friday, December 31, 9999", 366],
  ];

  test("starting a plan ends it on the same day months later, or the last day of a shorter month", async () => {
    const { page, close } = await planPage({ read: ["GEN:1"] }, "2025-02-10");
    assert.equal(await text(page, ".section-head p"), "Choose how long you want to take to read the whole Bible.");
    assert.equal(await page.inputValue("#plan-form [name='months']"), "6");
    assert.equal(await page.inputValue("#plan-form [name='start']"), "2025-02-10");
    assert.equal(await text(page, "#plan-form [type='submit']"), "Start plan");
    assert.equal(await text(page, ".card:has(progress) .row.spread strong"), "1 of 1,189 chapters");

    for (const [start, months, end, days] of plans) {
      await page.selectOption("#plan-form [name='months']", months);
      await page.fill("#plan-form [name='start']", start);
      await page.locator("#plan-form [type='submit']").click();
      await page.locator(".section-head p", { hasText: `to ${end}` }).waitFor();
      assert.match(await dayLine(page), new RegExp(`^Day \\d+ of ${days} · `), start);
      // Later changes go through the closed "Change plan" section.
      await page.locator("details.panel-gap > summary", { hasText: "Change plan" }).click();
      assert.equal(await text(page, "#plan-form [type='submit']"), "Save plan");
    }
    const stored = await storedState(fixture.dataDir);
    assert.deepEqual(stored.plan, { months: 12, start: "9998-12-31" });
    assert.deepEqual(stored.read, ["GEN:1"], "changing the plan keeps reading progress");
    await close();
  });

  test("a start date typed with the keyboard keeps the focus and is the plan's start", async () => {
    const { page, close } = await planPage({}, "2025-02-10");
    await page.locator("#plan-form [name='start']").focus();
    await page.keyboard.type("11302023", { delay: 20 });
    assert.equal(await page.evaluate(() => document.activeElement.name), "start");
    await page.keyboard.press("Enter");
    await page.locator(".section-head p", { hasText: "to Thursday, May 30, 2024" }).waitFor();
    assert.deepEqual((await storedOnce(fixture, (document) => Boolean(document.plan))).plan, { months: 6, start: "2023-11-30" });
    await close();
  });

  test("a plan length outside 3, 6, 9 and 12 is refused with a notice", async () => {
    const { page, close } = await planPage({}, "2025-02-10");
    await page.$eval("#plan-form [name='months']", (select) => {
      select.options[0].value = "4";
      select.value = "4";
    });
    await page.locator("#plan-form [type='submit']").click();
    await page.locator("#notice", { hasText: "Enter a valid plan length and starting date." }).waitFor();
    assert.equal(await text(page, "#plan-form [type='submit']"), "Start plan");
    await close();
  });
});
