// The page speaks of the desktop it runs on: every page and view, with all extension modules,
// is walked and none of them shows the word "Windows"; the texts that replace it are in place.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { test, setUp, openWith, text } from "./harness.js";

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

// Everything a user can read or hear: the text and the attributes that carry words.
function shownWords(page) {
  return page.evaluate(() => {
    const words = [document.title, document.body.innerText];
    for (const element of document.querySelectorAll("[title], [aria-label], [placeholder], [alt]")) {
      for (const name of ["title", "aria-label", "placeholder", "alt"]) words.push(element.getAttribute(name) || "");
    }
    return words.join("\n");
  });
}

test("no page, view or dialog shows the word Windows", { timeout: 120000 }, async () => {
  const { page, close } = await openWith(
    fixture,
    { position: { book: "JHN", chapter: 3, verse: 16 }, marks: { "JHN:3:16": { bookmark: true, highlight: true, note: "n", translation: "kjv", updated: 1 } } },
  );
  async function check(where) {
    await page.waitForFunction(() => !document.querySelector("#content .loading"));
    const words = await shownWords(page);
    assert.doesNotMatch(words, /windows/i, where);
  }

  await check("home");
  for (const view of ["today", "devotion", "library", "goals"]) {
    await page.evaluate(async (name) => {
      if (page !== "companion") {
        resetCompanion();
        await gotoPage("companion");
      }
      await showCompanionView(name);
    }, view);
    await check(`companion ${view}`);
  }
  for (const name of ["books", "plan", "target", "reviews", "settings"]) {
    await page.evaluate((id) => gotoPage(id), name);
    await check(name);
  }
  for (const tab of ["bookmarks", "highlights", "notes"]) {
    await page.evaluate(async (name) => {
      savedTab = name;
      await gotoPage("saved");
    }, tab);
    await check(`saved ${tab}`);
  }
  await page.evaluate(() => {
    query = "love";
    return gotoPage("search");
  });
  await check("search");
  await page.evaluate(() => {
    state.plan = { months: 6, start: isoLocal() };
    return gotoPage("plan");
  });
  await check("plan with a plan");
  await page.locator("#quick-resume").click();
  await page.locator("#verse-16.focused").waitFor();
  await check("reader");
  await page.locator("#verse-16").click();
  await page.locator("#verse-dialog[open] [data-action='compare']").click();
  await page.locator("#comparison article").first().waitFor();
  await check("verse dialog with comparison");

  await page.keyboard.press("Escape");
  assert.equal(await text(page, ".brand small"), "Linux Edition");
  await page.evaluate(() => gotoPage("settings"));
  const settings = await page.locator("#content").innerText();
  assert.match(settings, /Linux Edition\nCreated by Orvane/);
  assert.ok(settings.includes("Your progress, saved verses and preferences are stored on this computer. A backup can restore those items in Lectorna on any computer."));
  await close();
});
