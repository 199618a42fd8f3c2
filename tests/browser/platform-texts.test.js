// The page speaks of the desktop it runs on and calls things by their own names: every page, view,
// dialog and notice, with all extension modules, is walked, and every string the scripts hold is read,
// and none says "PC", "Windows" or the placeholder "Davaz"; the texts that replace them are in place.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { tokenizer } from "acorn";
import { test, setUp, openWith, text } from "./harness.js";

// The one place the old name stays: the stored `app` value of a backup, for compatibility.
const backupMarker = "Lectorna Windows";
const foreignWords = /\bPC\b|windows|davaz/i;

// What of `words` names another platform or the placeholder, one line each.
function foreignLines(words) {
  return words
    .split("\n")
    .filter((line) => foreignWords.test(line.replace(/\bpc-updates\b/g, "")))
    .join("\n");
}

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

// Everything a user can read or hear: the text and the attributes that carry words.
function shownWords(page) {
  return page.evaluate(() => {
    const words = [document.title, document.body.innerText, window.noticesShown.join("\n")];
    for (const element of document.querySelectorAll("[title], [aria-label], [placeholder], [alt]")) {
      for (const name of ["title", "aria-label", "placeholder", "alt"]) words.push(element.getAttribute(name) || "");
    }
    for (const option of document.querySelectorAll("option")) words.push(option.textContent, option.title);
    return words.join("\n");
  });
}

// Every text the notice showed, kept from the page's start.
function recordNotices(page) {
  return page.addInitScript(() => {
    window.noticesShown = [];
    document.addEventListener("DOMContentLoaded", () => {
      const notice = document.querySelector("#notice");
      new MutationObserver(() => window.noticesShown.push(notice.textContent)).observe(notice, { childList: true, characterData: true, subtree: true });
    });
  });
}

test("no page, view, dialog or notice shows PC, Windows or the placeholder name", { timeout: 120000 }, async () => {
  const { page, close } = await openWith(
    fixture,
    { position: { book: "JHN", chapter: 3, verse: 16 }, marks: { "JHN:3:16": { bookmark: true, highlight: true, note: "n", translation: "kjv", updated: 1 } } },
    { prepare: recordNotices, permissions: ["clipboard-read", "clipboard-write"] },
  );
  const boxes = [];
  page.on("dialog", (box) => {
    boxes.push(box.message());
    box.dismiss();
  });
  async function check(where) {
    await page.waitForFunction(() => !document.querySelector("#content .loading"));
    assert.equal(foreignLines(await shownWords(page)), "", where);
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
  for (const name of ["Copy", "Share text", "Share picture"]) {
    const shown = await page.evaluate(() => window.noticesShown.length);
    await page.locator("#verse-dialog[open] .row:not(.spread)").getByRole("button", { name, exact: true }).click();
    await page.waitForFunction((count) => window.noticesShown.length > count, shown);
  }
  await check("verse dialog after copying and sharing");

  await page.keyboard.press("Escape");
  await page.evaluate(() => gotoPage("settings"));
  const backup = { app: backupMarker, format: 1, read: [] };
  await page.locator("#backup-file").setInputFiles({ name: "backup.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(backup)) });
  for (let tries = 0; !boxes.length && tries < 100; tries += 1) await page.waitForTimeout(50);
  await page.locator("#backup-file").setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("not a backup") });
  await page.locator("#notice", { hasText: "This file is not a Lectorna backup." }).waitFor();
  assert.deepEqual(boxes, ["Replace the reading data currently on this computer with this backup?"]);
  await check("settings after a restore");

  assert.equal(await text(page, ".brand small"), "Linux Edition");
  await page.evaluate(() => gotoPage("settings"));
  const settings = await page.locator("#content").innerText();
  assert.match(settings, /Linux Edition\nCreated by Orvane/);
  assert.ok(settings.includes("Your progress, saved verses and preferences are stored on this computer. A backup can restore those items in Lectorna on any computer."));
  await page.evaluate(() => gotoPage("reviews"));
  await page.locator("#content", { hasText: "We do not generate ratings or keep a separate set of reviews on this computer." }).waitFor();
  await page.evaluate(() => {
    resetCompanion();
    return gotoPage("companion");
  });
  await page.locator(".section-head h1", { hasText: "Daily Companion" }).waitFor();
  await close();
});

// The scripts' strings become the notices, labels and pages, also those no walk reaches (a failure's
// notice); every string literal and every piece of template text of every script the page loads.
test("no string in the page's scripts or frame names PC, Windows or the placeholder", async () => {
  const { page, close } = await openWith(fixture, {});
  const files = await page.evaluate(async () => {
    const names = ["index.html", ...[...document.scripts].map((script) => script.getAttribute("src"))];
    return Promise.all(names.map(async (name) => [name, await (await fetch(name)).text()]));
  });
  assert.ok(files.length >= 6, "the frame and its scripts");
  for (const [name, source] of files) {
    if (name === "index.html") {
      assert.equal(foreignLines(source), "", name);
      continue;
    }
    const strings = [];
    for (const token of tokenizer(source, { ecmaVersion: "latest" })) {
      if ((token.type.label === "string" || token.type.label === "template") && token.value !== backupMarker) strings.push(String(token.value).replace(/\n/g, " "));
    }
    assert.ok(strings.length > 10, `${name} has strings`);
    assert.equal(foreignLines(strings.join("\n")), "", name);
  }
  await close();
});
