// The keyboard and the walk back and forward: arrow keys in the reader, Alt+arrows through the pages
// and chapters visited, a search shown again as it was left, the reader's first Tab stop and the
// list of shortcuts on the Settings page.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { test, setUp, openWith, storedOnce } from "./harness.js";

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

const heading = (page) => page.locator("#content h1").textContent();
const current = (page) => page.evaluate(() => page);

// What the window shows: the page, and in the reader the chapter.
async function shown(page) {
  await page.waitForFunction(() => document.querySelector("#content h1") && !document.querySelector("#content .loading"));
  const name = await current(page);
  return name === "reader" ? await heading(page) : name;
}

async function openPlace(page, book, chapter, verse = 0) {
  await page.evaluate(([b, c, v]) => openChapter(b, c, v), [book, chapter, verse]);
  await page.locator(".chapter-text").waitFor();
}

describe("arrow keys in the reader", () => {
  test("← and → step to the previous and next chapter, across books, unless a field or the verse dialog has them", async () => {
    const { page, close } = await openWith(fixture, {});
    await openPlace(page, "GEN", 50);
    const cases = [
      ["→ with nothing focused", async () => page.keyboard.press("ArrowRight"), "Exodus 1"],
      ["← with nothing focused", async () => page.keyboard.press("ArrowLeft"), "Genesis 50"],
      ["← from a verse button", async () => {
        await page.locator("#verse-3").focus();
        await page.keyboard.press("ArrowLeft");
      }, "Genesis 49"],
      ["→ in the chapter selector", async () => {
        await page.locator("#jump-chapter").focus();
        await page.keyboard.press("ArrowRight");
      }, "Genesis 49"],
      ["→ in the search box", async () => {
        await page.locator("#search-input").fill("light");
        await page.keyboard.press("ArrowRight");
      }, "Genesis 49"],
      ["→ in the text size selector", async () => {
        await page.locator("#reading-size").focus();
        await page.keyboard.press("ArrowRight");
      }, "Genesis 49"],
      ["→ while the verse dialog is open", async () => {
        await page.locator("#verse-1").click();
        await page.keyboard.press("ArrowRight");
        assert.equal(await page.locator("#verse-dialog").evaluate((dialog) => dialog.open), true);
        await page.keyboard.press("Escape");
      }, "Genesis 49"],
      ["Shift+→ or Ctrl+→", async () => {
        await page.locator("#verse-2").focus();
        await page.keyboard.press("Shift+ArrowRight");
        await page.keyboard.press("Control+ArrowRight");
      }, "Genesis 49"],
    ];
    for (const [name, press, expected] of cases) {
      await press();
      await page.waitForTimeout(150);
      assert.equal(await shown(page), expected, name);
    }
    await page.locator("#verse-2").focus();
    await page.keyboard.press("ArrowRight");
    assert.equal(await shown(page), "Genesis 50");
    assert.deepEqual((await storedOnce(fixture, (stored) => stored.position?.chapter === 50)).position, { book: "GEN", chapter: 50, verse: 0 });
    // Elsewhere the keys are the page's own.
    await page.locator("#navigation [data-page='home']").click();
    await page.keyboard.press("ArrowRight");
    await page.waitForTimeout(150);
    assert.equal(await shown(page), "home");
    await close();
  });

  test("Revelation 22 has no next and Genesis 1 no previous chapter", async () => {
    const { page, close } = await openWith(fixture, {});
    for (const [book, chapter, key] of [["REV", 22, "ArrowRight"], ["GEN", 1, "ArrowLeft"]]) {
      await openPlace(page, book, chapter);
      const before = await heading(page);
      await page.keyboard.press(key);
      await page.waitForTimeout(150);
      assert.equal(await shown(page), before);
    }
    await close();
  });
});

describe("back and forward", () => {
  test("Alt+← and Alt+→ walk the pages and chapters visited, the reader following its place", async () => {
    const { page, close } = await openWith(fixture, {});
    const visits = [
      [() => page.locator("#navigation [data-page='books']").click(), "books"],
      [() => page.getByRole("button", { name: /^Ruth/ }).click(), "Ruth 1"],
      [() => page.keyboard.press("ArrowRight"), "Ruth 2"],
      // Another verse of the same chapter is no new visit.
      [() => page.evaluate(() => openChapter("RUT", 2, 12)), "Ruth 2"],
      [() => page.locator("#navigation [data-page='settings']").click(), "settings"],
      [() => page.evaluate(() => window.dispatchEvent(new Event("orvane:companion"))), "companion"],
    ];
    const walked = ["home"];
    for (const [go, expected] of visits) {
      await go();
      assert.equal(await shown(page), expected);
      if (walked.at(-1) !== expected) walked.push(expected);
    }
    for (let at = walked.length - 2; at >= 0; at -= 1) {
      await page.keyboard.press("Alt+ArrowLeft");
      assert.equal(await shown(page), walked[at], `back to ${walked[at]}`);
    }
    await page.keyboard.press("Alt+ArrowLeft");
    await page.waitForTimeout(200);
    assert.equal(await shown(page), "home", "nothing before the first page");
    for (const expected of walked.slice(1, 4)) {
      await page.keyboard.press("Alt+ArrowRight");
      assert.equal(await shown(page), expected, `forward to ${expected}`);
    }
    assert.equal(await page.locator("#verse-12.focused").count(), 1, "the chapter comes back at the verse it was left at");
    assert.deepEqual((await storedOnce(fixture, (stored) => stored.position?.chapter === 2)).position, { book: "RUT", chapter: 2, verse: 12 });
    // From inside a field too, as in a browser; a new visit drops what lay ahead.
    await page.locator("#search-input").focus();
    await page.keyboard.press("Alt+ArrowLeft");
    assert.equal(await shown(page), "Ruth 1");
    await page.locator("#navigation [data-page='plan']").click();
    await page.keyboard.press("Alt+ArrowRight");
    await page.waitForTimeout(200);
    assert.equal(await shown(page), "plan");
    assert.equal(await page.evaluate(() => location.href), fixture.host.base, "the address stays as the host opened it");
    await close();
  });

  test("coming back to a search shows its results again, scrolled where they were left", async () => {
    const { page, close } = await openWith(fixture, {});
    await page.locator("#search-input").fill("Jerusalem");
    await page.locator("#search-input").press("Enter");
    await page.locator(".result").nth(100).waitFor();
    await page.locator(".result").nth(60).scrollIntoViewIfNeeded();
    await page.mouse.wheel(0, 37);
    await page.waitForTimeout(100);
    // The row at the top of the window, below the toolbar, and where it stands.
    const topRow = () =>
      page.evaluate(() => {
        const toolbar = document.querySelector(".toolbar").getBoundingClientRect().bottom;
        const row = [...document.querySelectorAll(".result")].find((element) => element.getBoundingClientRect().bottom > toolbar);
        return [row.querySelector("strong").textContent, Math.round(row.getBoundingClientRect().top)];
      });
    const left = await topRow();
    const subtitle = await page.locator(".section-head p").textContent();
    await page.locator(".result").nth(64).locator(".result-link").click();
    await page.locator(".chapter-text").waitFor();
    await page.keyboard.press("Alt+ArrowLeft");
    await page.locator(".result").nth(100).waitFor();
    await page.waitForTimeout(200); // the rows brought into view are laid out a frame later
    assert.equal(await current(page), "search");
    assert.equal(await page.locator(".section-head p").textContent(), subtitle);
    assert.equal(await page.locator("#content .muted").first().textContent(), "“Jerusalem”");
    const back = await topRow();
    assert.equal(back[0], left[0]);
    assert.ok(Math.abs(back[1] - left[1]) <= 2, `the row stood at ${left[1]} and comes back at ${back[1]}`);
    // And forward again to the verse opened from it.
    await page.keyboard.press("Alt+ArrowRight");
    await page.locator(".verse.focused").waitFor();
    await close();
  });

  test("a search for all the words is a visit of its own", async () => {
    const { page, close } = await openWith(fixture, {});
    await page.locator("#search-input").fill("love world");
    await page.locator("#search-input").press("Enter");
    await page.getByRole("button", { name: /all these words/ }).click();
    await page.locator(".section-head p", { hasText: "with all these words" }).waitFor();
    await page.keyboard.press("Alt+ArrowLeft");
    await page.locator(".section-head p:not(:has-text('with all these words'))").waitFor();
    assert.equal(await page.evaluate(() => searchMode), "phrase");
    await close();
  });
});

describe("the keyboard elsewhere", () => {
  test("Ctrl+K still goes to the search box, from the reader as well", async () => {
    const { page, close } = await openWith(fixture, {});
    await openPlace(page, "PSA", 23);
    await page.locator("#verse-1").focus();
    await page.keyboard.press("Control+k");
    assert.equal(await page.evaluate(() => document.activeElement.id), "search-input");
    await close();
  });

  test("the first Tab from the top of a chapter reaches Skip to text, which goes to the chapter's text", async () => {
    const { page, close } = await openWith(fixture, {});
    const cases = [
      ["a book chosen in the list", async () => {
        await page.locator("#navigation [data-page='books']").click();
        await page.getByRole("button", { name: /^Jonah/ }).click();
      }, "#verse-1"],
      ["a chapter stepped to from the keyboard", () => page.keyboard.press("ArrowRight"), "#verse-1"],
      ["Next chapter pressed at the foot of a chapter", () => page.locator("[data-action='chapter-step'][data-direction='1']").press("Enter"), "#verse-1"],
      ["a verse of the day opened from Home", async () => {
        await page.locator("#navigation [data-page='home']").click();
        await page.getByRole("button", { name: "Open verse" }).click();
      }, ".verse.focused"],
    ];
    for (const [name, open, target] of cases) {
      const before = await page.locator("#content h1").textContent().catch(() => "");
      await open();
      await page.waitForFunction((shown) => document.querySelector(".chapter-text") && document.querySelector("#content h1").textContent !== shown, before);
      assert.ok(await page.locator("#skip-to-text").evaluate((link) => link.getBoundingClientRect().width <= 1), `out of sight until it has the focus: ${name}`);
      await page.keyboard.press("Tab");
      const focused = page.locator(":focus");
      assert.equal(await focused.textContent(), "Skip to text", name);
      assert.ok(await focused.isVisible(), "shown while it has the focus");
      await page.keyboard.press("Enter");
      assert.ok(await page.evaluate((selector) => document.activeElement.matches(selector), target), name);
    }
    await close();
  });

  test("the Settings page lists the shortcuts", async () => {
    const { page, close } = await openWith(fixture, {});
    await page.locator("#navigation [data-page='settings']").click();
    const card = page.locator(".card.keyboard-shortcuts");
    assert.equal(await card.locator("h2").textContent(), "Keyboard shortcuts");
    const terms = await card.locator("dt").allTextContents();
    assert.deepEqual(terms, ["Ctrl+K", "←", "→", "Alt+←", "Alt+→", "Mouse back and forward buttons", "Tab"]);
    assert.match((await card.locator("dd").allTextContents()).join(" | "), /Search, or go to a reference \| Previous chapter/);
    await close();
  });
});
