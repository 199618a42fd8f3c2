// The page frame, the sidebar, the home page, theme, shortcut, companion entry and content policy.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { test, setUp, ready, openWith, putState, text } from "./harness.js";

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

const current = (page) => page.locator("#navigation [aria-current='page']").getAttribute("data-page");

async function chapterVerse(page, book, chapter, verse, translation = "kjv") {
  return page.evaluate(
    async ([b, c, v, t]) => {
      const verses = await (await fetch(`api/chapter?book=${b}&chapter=${c}&translation=${t}`)).json();
      return cleanText(verses.find((entry) => entry.number === v).text);
    },
    [book, chapter, verse, translation],
  );
}

describe("home page", () => {
  test("a first start invites to start reading and shows no progress", async () => {
    const { page, close } = await openWith(fixture, {});
    assert.equal(await text(page, ".hero .eyebrow"), "Start reading");
    assert.equal(await text(page, ".hero h1"), "Lectorna");
    assert.equal(await text(page, ".hero p:not(.eyebrow)"), "Read and listen to Scripture offline.");
    assert.equal(await text(page, ".card:has(progress) h2"), "Read the whole Bible");
    assert.equal(await text(page, ".card:has(progress) .row.spread strong"), "0 of 1,189 chapters");
    assert.equal(await text(page, ".card:has(progress) .row.spread .muted"), "0%");
    assert.equal(await page.locator("progress").first().getAttribute("aria-label"), "Bible chapters read");
    assert.equal(await page.locator("button", { hasText: "Choose a reading plan" }).getAttribute("data-action"), "plan-home");

    await page.getByRole("button", { name: "Open Genesis" }).click();
    await page.locator(".chapter-text").waitFor();
    assert.equal(await text(page, "#content h1"), "Genesis 1");
    await close();
  });

  test("a stored place, progress and plan show on the banner and the progress card", async () => {
    const { page, close } = await openWith(fixture, { translation: "web", position: { book: "JHN", chapter: 3, verse: 16 }, read: ["GEN:1"], plan: { months: 6, start: "2025-01-01" } });
    assert.equal(await text(page, ".hero .eyebrow"), "Continue reading");
    assert.equal(await text(page, ".hero h1"), "John 3");
    assert.equal(await text(page, ".hero p:not(.eyebrow)"), "World English Bible");
    assert.equal(await text(page, ".card:has(progress) h2"), "6\u2011month plan");
    assert.equal(await text(page, ".card:has(progress) .row.spread strong"), "1 of 1,189 chapters");
    assert.equal(await text(page, ".card:has(progress) .row.spread .muted"), "0.1%");
    assert.ok(await page.getByRole("button", { name: "View today's readings" }).isVisible());

    await page.getByRole("button", { name: "Resume reading" }).click();
    await page.locator("#verse-16.focused").waitFor();
    assert.equal(await text(page, "#content h1"), "John 3");
    await close();
  });

  // Day of the month in local time, and the verse the table gives for it.
  const days = [
    ["2026-03-01T08:00:00", "Psalms 46:1", ["PSA", 46, 1]],
    ["2026-03-31T23:30:00", "Colossians 3:16", ["COL", 3, 16]],
    ["2026-02-11T00:10:00", "Psalms 119:105", ["PSA", 119, 105]],
  ];
  for (const [now, label, [book, chapter, verse]] of days) {
    test(`the verse of the day on ${now.slice(0, 10)} is ${label}`, async () => {
      const { page, close } = await openWith(fixture, {}, { prepare: (p) => p.clock.setFixedTime(new Date(now)) });
      await page.waitForFunction(() => document.querySelector("#daily-quote").textContent !== "Loading…");
      assert.equal(await text(page, ".meta-line"), `${label} · KJV`);
      assert.equal(await text(page, "#daily-quote"), await chapterVerse(page, book, chapter, verse));
      const open = page.getByRole("button", { name: "Open verse" });
      assert.deepEqual(
        [await open.getAttribute("data-book"), await open.getAttribute("data-chapter"), await open.getAttribute("data-verse")],
        [book, String(chapter), String(verse)],
      );
      await close();
    });
  }

  test("the verse of the day follows the toolbar's translation", async () => {
    const { page, close } = await openWith(fixture, {}, { prepare: (p) => p.clock.setFixedTime(new Date("2026-03-02T12:00:00")) });
    await page.locator("#translation").selectOption("asv");
    await page.locator(".meta-line", { hasText: "John 3:16 · ASV" }).waitFor();
    await page.waitForFunction(() => document.querySelector("#daily-quote").textContent !== "Loading…");
    assert.equal(await text(page, "#daily-quote"), await chapterVerse(page, "JHN", 3, 16, "asv"));
    await page.evaluate(() => savedWrites);
    await close();
  });

  test("a verse of the day that cannot be loaded shows the host's message", async () => {
    const { page, close } = await openWith(fixture, {}, {
      prepare: (p) => p.route("**/api/chapter?*", (route) => route.fulfill({ status: 404, contentType: "text/plain", body: "Could not open this translation\n" })),
      wait: false,
    });
    await ready(page);
    await page.locator("#content .error[role='alert']", { hasText: "Could not open this translation" }).waitFor();
    await close();
  });
});

describe("navigation", () => {
  test("the sidebar lists the sections and marks the current one, Bible while reading", async () => {
    const { page, close } = await openWith(fixture, {});
    const labels = await page.locator("#navigation button.nav").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label")));
    assert.deepEqual(labels, ["Home", "Daily Companion", "Bible", "Reading Plan", "My Target Read", "Saved Verses", "Reviews", "Settings"]);
    assert.equal(await current(page), "home");
    for (const [label, pageId] of [["Bible", "books"], ["Reading Plan", "plan"], ["Saved Verses", "saved"], ["Settings", "settings"], ["Daily Companion", "companion"]]) {
      await page.locator(`#navigation button[aria-label="${label}"]`).click();
      await page.waitForFunction((id) => document.querySelector("#navigation [aria-current='page']").dataset.page === id, pageId);
      assert.equal(await page.locator("#navigation [aria-current='page']").count(), 1);
    }
    await page.locator("#navigation button[aria-label='Bible']").click();
    await page.locator(".book-links").first().waitFor();
    await page.mouse.wheel(0, 600);
    await page.waitForFunction(() => scrollY > 0);
    await page.locator("#navigation button[aria-label='Bible']").click();
    await page.waitForFunction(() => scrollY === 0);
    await page.getByRole("button", { name: /^Psalms/ }).click();
    await page.locator(".chapter-text").waitFor();
    assert.equal(await current(page), "books");
    await page.locator(".brand").click();
    await page.locator(".hero").waitFor();
    assert.equal(await current(page), "home");
    await close();
  });

  test("the companion opens first with the #companion fragment, and on the host's event", async () => {
    let session = await openWith(fixture, {}, { hash: "#companion" });
    assert.equal(await current(session.page), "companion");
    await session.close();

    session = await openWith(fixture, {});
    assert.equal(await current(session.page), "home");
    await session.page.evaluate(() => window.dispatchEvent(new Event("orvane:companion")));
    await session.page.waitForFunction(() => page === "companion");
    assert.equal(await current(session.page), "companion");
    await session.close();
  });

  test("Ctrl+K and Ctrl+Shift+K focus the search box and select its text", async () => {
    const { page, close } = await openWith(fixture, {});
    for (const keys of ["Control+k", "Control+Shift+K"]) {
      await page.locator("#search-input").fill("grace");
      await page.locator(".hero h1").click();
      await page.keyboard.press(keys);
      const focus = await page.evaluate(() => {
        const input = document.activeElement;
        return [input.id, input.selectionStart, input.selectionEnd];
      });
      assert.deepEqual(focus, ["search-input", 0, 5], keys);
    }
    await close();
  });

  test("Ctrl+K leaves the focus alone while the verse dialog is open", async () => {
    const { page, close } = await openWith(fixture, {});
    await page.evaluate(() => {
      ui.dialog.innerHTML = '<button type="button" id="dialog-title">Close</button>';
      ui.dialog.showModal();
    });
    await page.keyboard.press("Control+k");
    assert.equal(await page.evaluate(() => document.activeElement.id), "dialog-title");
    await page.evaluate(() => ui.dialog.close());
    await close();
  });

  test("a second notice replaces the first and stays 3.2 seconds from its own start", async () => {
    const { page, close } = await openWith(fixture, {}, { prepare: (p) => p.clock.install() });
    const notice = page.locator("#notice");
    await page.evaluate(() => notify("First"));
    await page.clock.runFor(2000);
    await page.evaluate(() => notify("Second"));
    await page.clock.runFor(3100);
    assert.equal(await notice.isVisible(), true);
    assert.equal(await notice.textContent(), "Second");
    await page.clock.runFor(200);
    assert.equal(await notice.isVisible(), false);
    await close();
  });

  test("a notice shows its text as text", async () => {
    const { page, close } = await openWith(fixture, {});
    await page.evaluate(() => notify("<b>bold</b>"));
    assert.equal(await page.locator("#notice").textContent(), "<b>bold</b>");
    assert.equal(await page.locator("#notice b").count(), 0);
    assert.ok(await page.locator("#notice").isVisible());
    await close();
  });
});

describe("theme and layout", () => {
  test("the system theme follows the colour scheme at once; a chosen theme does not", async () => {
    const { page, close } = await openWith(fixture, {}, { colorScheme: "dark" });
    const theme = () => page.locator("html").getAttribute("data-theme");
    assert.equal(await theme(), "dark");
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");

    await putState(page, { theme: "light", size: 28 });
    await page.reload();
    await ready(page);
    assert.equal(await theme(), "light");
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, "rgb(247, 244, 235)");
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--reading-size").trim()), "28px");
    await close();
  });

  // Window width, sidebar width, whether its labels show, whether the home cards sit side by side.
  const widths = [
    [1160, 230, true, true],
    [1000, 192, true, true],
    [770, 64, false, true],
    [700, 64, false, true],
    [600, 64, false, false],
  ];
  for (const [width, sidebar, labels, sideBySide] of widths) {
    test(`at ${width}px the sidebar is ${sidebar}px${labels ? "" : " of icons"} and the cards ${sideBySide ? "sit side by side" : "stack"}`, async () => {
      const { page, close } = await openWith(fixture, {}, { viewport: { width, height: 800 } });
      const box = await page.locator(".sidebar").boundingBox();
      assert.equal(Math.round(box.width), sidebar);
      assert.equal(await page.locator("#navigation .nav span").first().isVisible(), labels);
      assert.equal(await page.locator(".brand-text").isVisible(), labels);
      const [first, second] = await page.locator(".grid-two > .card").evaluateAll((cards) => cards.map((card) => card.getBoundingClientRect().top));
      assert.equal(first === second, sideBySide);
      await close();
    });
  }

  // The banner is dark in both themes, so its gold button keeps its own hover colour.
  for (const colorScheme of ["light", "dark"]) {
    test(`in the ${colorScheme} theme the banner's main button lightens on hover`, async () => {
      const { page, close } = await openWith(fixture, {}, { colorScheme });
      const main = page.getByRole("button", { name: "Open Genesis" });
      await main.hover();
      assert.equal(await main.evaluate((b) => getComputedStyle(b).backgroundColor), "rgb(247, 232, 191)");
      await close();
    });
  }
});

describe("content policy", () => {
  test("every page of the base runs without a policy violation or a page error", async () => {
    const { page, problems, close } = await openWith(fixture, {});
    const headers = (await page.request.get(fixture.host.base)).headers();
    assert.match(headers["content-security-policy"], /default-src 'self'/);
    for (const label of ["Bible", "Daily Companion", "Reading Plan", "Saved Verses", "Settings", "Home"]) {
      await page.locator(`#navigation button[aria-label="${label}"]`).click();
      await page.waitForFunction(() => !document.querySelector("#content .loading"));
    }
    await page.evaluate(() => openChapter("JHN", 3, 16));
    await page.locator("#verse-16").waitFor();
    await page.locator("#reading-size").selectOption("24");
    await page.getByRole("button", { name: "Mark as read" }).click();
    await page.locator("#search-input").fill("love");
    await page.locator("#search-input").press("Enter");
    await page.evaluate(() => savedWrites);
    assert.equal(page.url().startsWith(fixture.host.base), true, "the search form must not navigate");
    assert.equal(await page.locator("body [style]").count(), 0);
    assert.deepEqual(problems, []);
    await close();
  });
});
