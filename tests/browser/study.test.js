// Studying the text: two translations side by side, verse ranges with their bar, and the five
// highlight colours, with their storage, backups, filters, contrast and accessibility.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test, setUp, openWith, putState, ready, storedOnce, text, accessibilityViolations } from "./harness.js";

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

const clipboardAccess = { permissions: ["clipboard-read", "clipboard-write"] };
const unavailable = "Verse unavailable in this translation.";
const product = "https://www.orvane.com/apps/lectorna/";
const hausaCredit = "© 2020 Biblica, Inc. · CC BY-SA 4.0 · https://open.bible";
const at = (book, chapter, verse = 0) => ({ position: { book, chapter, verse } });

// The page on its own stored document, showing the reader at the stored position.
async function reading(stored, options) {
  const session = await openWith(fixture, stored, options);
  await session.page.evaluate(() => gotoPage("reader"));
  return session;
}

async function show(page, book, chapter, verse = 0, translation = "kjv") {
  await page.evaluate((place) => openChapter(...place), [book, chapter, verse, translation]);
  await page.locator("h1", { hasText: new RegExp(`${chapter}$`) }).waitFor();
}

// Each row of the side-by-side view as [the reading column's verse, the second column's], a
// number for a verse and "-" for "Verse unavailable in this translation." under that row's number.
function sideRows(page) {
  return page.locator(".side-by-side .parallel-row:not(.parallel-head)").evaluateAll((rows) =>
    rows.map((row) => {
      const numbers = [...row.children].map((cell) => Number(cell.querySelector(".verse-number").textContent));
      return [...row.children].map((cell, index) => {
        if (!cell.classList.contains("parallel-missing")) return numbers[index];
        const same = numbers[index] === numbers[1 - index];
        return same && cell.textContent.endsWith("Verse unavailable in this translation.") ? "-" : "?";
      });
    }),
  );
}

const verseText = (page, translation, book, chapter, number) =>
  page.evaluate(async ([code, b, c, n]) => cleanText((await getChapter(b, c, code)).find((verse) => verse.number === n).text), [translation, book, chapter, number]);

const selected = (page) => page.locator("#content .verse.selected").evaluateAll((list) => list.map((verse) => Number(verse.dataset.verse)));
const bar = (page) => page.locator("#verse-range");
const barButton = (page, name) => bar(page).getByRole("button", { name, exact: true });

describe("side by side", () => {
  test("aligns the two chapters by verse number, leaving a verse one translation lacks in its row", async () => {
    const { page, close } = await openWith(fixture, { sideBySide: "web" });
    const numbers = (from, to) => Array.from({ length: to - from + 1 }, (_, index) => from + index);
    const cases = [
      // reading, second, chapter, the rows expected
      ["kjv", "web", ["ROM", 14], [...numbers(1, 23).map((n) => [n, n]), ["-", 24], ["-", 25], ["-", 26]]],
      ["kjv", "web", ["ROM", 16], [...numbers(1, 25).map((n) => [n, n]), [26, "-"], [27, "-"]]],
      ["asv", "kjv", ["ROM", 16], [...numbers(1, 23).map((n) => [n, n]), ["-", 24], [25, 25], [26, 26], [27, 27]]],
      ["kjv", "hau", ["3JN", 1], [...numbers(1, 14).map((n) => [n, n]), ["-", 15]]],
    ];
    for (const [reading, second, [book, chapter], expected] of cases) {
      await page.evaluate((code) => (state.sideBySide = code), second);
      await show(page, book, chapter, 0, reading);
      await page.locator(".side-by-side").waitFor();
      const where = `${reading}/${second} ${book} ${chapter}`;
      assert.deepEqual(await sideRows(page), expected, where);
      const heads = await page.locator(".parallel-head .parallel-title").allTextContents();
      const names = await page.evaluate((codes) => codes.map((code) => versions[code]), [reading, second]);
      assert.deepEqual(heads, [`${reading.toUpperCase()} ${names[0]}`, `${second.toUpperCase()} ${names[1]}`], where);
      // Both columns show their own translation's text.
      const first = page.locator(".side-by-side .parallel-row:not(.parallel-head)").first();
      assert.ok((await first.locator(".verse").textContent()).endsWith(await verseText(page, reading, book, chapter, 1)), where);
      assert.ok((await first.locator(".parallel-verse").textContent()).endsWith(await verseText(page, second, book, chapter, 1)), where);
    }
    await close();
  });

  test("marks and highlights show on the reading translation's column only, which opens the verse dialog", async () => {
    const marks = { "ROM:14:1": { highlight: true, color: "green", bookmark: true }, "ROM:14:2": { note: "weak and strong" } };
    const { page, close } = await reading({ ...at("ROM", 14), sideBySide: "web", marks });
    await page.locator(".side-by-side").waitFor();
    assert.equal(await page.locator("#verse-1").getAttribute("class"), "verse highlighted highlight-green");
    assert.equal(await text(page, "#verse-1 .verse-mark"), "Bookmarked");
    assert.equal(await text(page, "#verse-2 .verse-mark"), "Note");
    assert.equal(await page.locator(".parallel-verse .verse-mark, .parallel-verse.highlighted").count(), 0);
    await page.locator("#verse-2").click();
    assert.equal(await page.locator("#dialog-title").textContent(), "Romans 14:2");
    await close();
  });

  test("the choice is stored and kept across chapter steps, references, reloads and translation changes", async () => {
    const { page, close } = await reading(at("ROM", 14));
    const toggle = page.getByRole("button", { name: "Side by side", exact: true });
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");
    assert.equal(await page.locator("#side-translation").count(), 0);
    await toggle.click();
    await page.locator(".side-by-side").waitFor();
    assert.equal((await storedOnce(fixture, (stored) => stored.sideBySide === "web")).sideBySide, "web");
    assert.equal(await toggle.getAttribute("aria-pressed"), "true");
    assert.deepEqual(await page.locator("#side-translation option").evaluateAll((list) => list.map((option) => option.value)), ["web", "asv", "hau", "fra"], "every present translation but the reading one");

    await page.locator("#side-translation").selectOption("asv");
    await page.locator(".parallel-head", { hasText: "ASV" }).waitFor();
    assert.equal((await storedOnce(fixture, (stored) => stored.sideBySide === "asv")).sideBySide, "asv");
    assert.ok(await page.locator("#side-translation").evaluate((select) => select === document.activeElement), "the picker keeps the focus");

    await page.getByRole("button", { name: "Next chapter" }).click();
    await page.locator("h1", { hasText: "Romans 15" }).waitFor();
    await page.locator(".parallel-head", { hasText: "ASV" }).waitFor();

    await page.locator("#search-input").fill("John 3:16");
    await page.locator("#search-input").press("Enter");
    await page.locator("#verse-16.focused").waitFor();
    await page.locator(".parallel-head", { hasText: "ASV" }).waitFor();

    await page.reload();
    await ready(page);
    await page.locator("#quick-resume").click();
    await page.locator(".parallel-head", { hasText: "ASV" }).waitFor();
    assert.equal(await page.locator("#side-translation").inputValue(), "asv");

    // Reading the second translation itself leaves one column until another is chosen.
    await page.locator("#translation").selectOption("asv");
    await page.locator(".chapter-text:not(.side-by-side)").waitFor();
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");
    await toggle.click();
    await page.locator(".parallel-head", { hasText: "KJV" }).waitFor();
    await toggle.click();
    await page.locator(".chapter-text:not(.side-by-side)").waitFor();
    assert.equal((await storedOnce(fixture, (stored) => stored.sideBySide === null)).sideBySide, null);
    await close();
  });

  test("a second translation this build cannot open says so in its column, beside the reading text", async () => {
    const { page, close } = await reading({ ...at("JHN", 3), sideBySide: "ibo" });
    await page.locator(".side-by-side").waitFor();
    assert.equal(await text(page, ".parallel-head .error"), "Could not open this translation");
    assert.equal(await page.locator(".side-by-side .verse").count(), 36);
    assert.equal(await page.locator(".parallel-row:not(.parallel-head) .parallel-verse").count(), 0);
    assert.deepEqual(await page.locator("#side-translation option").evaluateAll((list) => list.map((option) => option.value)), ["ibo", "web", "asv", "hau", "fra"]);
    assert.equal(await page.locator("#side-translation").inputValue(), "ibo");
    await page.locator("#side-translation").selectOption("web");
    await page.locator(".parallel-head", { hasText: "WEB" }).waitFor();
    assert.equal(await page.locator(".parallel-row:not(.parallel-head) .parallel-verse").count(), 36);
    await close();
  });

  test("up to 680 px wide the two texts alternate verse by verse in one column", async () => {
    const { page, close } = await reading({ ...at("JHN", 3), sideBySide: "web" });
    for (const [width, beside] of [[1160, true], [681, true], [680, false], [390, false]]) {
      await page.setViewportSize({ width, height: 800 });
      const row = page.locator(".side-by-side .parallel-row:not(.parallel-head)").nth(15);
      const own = await row.locator(".verse").boundingBox();
      const other = await row.locator(".parallel-verse").boundingBox();
      const code = await row.locator(".parallel-code").boundingBox();
      if (beside) {
        assert.ok(Math.abs(own.y - other.y) < 1 && other.x >= own.x + own.width, `${width} px: side by side`);
        assert.ok(code.width <= 1, `${width} px: the code tag is for assistive technology only`);
      } else {
        assert.ok(other.y >= own.y + own.height - 1 && Math.abs(other.x - own.x) < 30, `${width} px: one column`);
        assert.ok(code.width > 10, `${width} px: the code tag names the translation`);
      }
      const next = await page.locator(".side-by-side .parallel-row:not(.parallel-head)").nth(16).locator(".verse").boundingBox();
      assert.ok(next.y >= other.y + other.height - 1, `${width} px: verse 17 follows both texts of verse 16`);
      assert.ok(await page.locator(".side-by-side").evaluate((article) => article.scrollWidth <= article.clientWidth), `${width} px: the text never scrolls sideways`);
    }
    await close();
  });

  test("is normalized on load and travels in backups", async () => {
    const { page, close } = await openWith(fixture, {});
    for (const [stored, loaded] of [["web", "web"], ["fra", "fra"], ["WEB", null], [2, null], [{ translation: "web" }, null], [undefined, null]]) {
      await putState(page, { sideBySide: stored });
      await page.reload();
      await ready(page);
      assert.equal(await page.evaluate(() => state.sideBySide), loaded, JSON.stringify(stored));
    }
    await close();
  });
});

describe("verse ranges", () => {
  test("Shift+click selects from the verse opened last; Escape and a plain click let the range go", async () => {
    const { page, close } = await reading(at("JHN", 3));
    await page.locator("#verse-16").click();
    await page.locator("#verse-dialog[open]").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("#verse-18").click({ modifiers: ["Shift"] });
    assert.deepEqual(await selected(page), [16, 17, 18]);
    assert.equal(await page.locator("#verse-dialog[open]").count(), 0, "a range opens no dialog");
    assert.equal(await bar(page).locator(".range-label").textContent(), "John 3:16–18 3 verses selected");
    assert.deepEqual(await bar(page).locator(".range-actions > .button").allTextContents(), ["Copy", "Share text", "Share picture", "Highlight", "Bookmark", ""]);

    await page.locator("#verse-14").click({ modifiers: ["Shift"] });
    assert.deepEqual(await selected(page), [14, 15, 16], "the range runs from the first verse either way");
    await page.keyboard.press("Escape");
    assert.deepEqual(await selected(page), []);
    assert.ok(await bar(page).isHidden());

    await page.locator("#verse-18").click({ modifiers: ["Shift"] });
    assert.deepEqual(await selected(page), [16, 17, 18]);
    await page.locator("#verse-20").click();
    await page.locator("#verse-dialog[open]").waitFor();
    assert.deepEqual(await selected(page), [], "a plain click opens its verse and ends the range");
    await page.keyboard.press("Escape");
    await page.locator("#verse-21").click({ modifiers: ["Shift"] });
    assert.deepEqual(await selected(page), [20, 21]);
    await barButton(page, "Clear selection").click();
    assert.deepEqual(await selected(page), []);

    // A range belongs to its chapter.
    await page.locator("#verse-22").click({ modifiers: ["Shift"] });
    await page.getByRole("button", { name: "Next chapter" }).click();
    await page.locator("h1", { hasText: "John 4" }).waitFor();
    assert.deepEqual(await selected(page), []);
    assert.ok(await bar(page).isHidden());
    await close();
  });

  test("Shift+Enter selects from the keyboard, starting at the focused verse, and the bar keeps the focus", async () => {
    const { page, close } = await reading(at("JHN", 3, 16));
    await page.locator("#verse-16.focused").waitFor();
    await page.locator("#verse-18").focus();
    await page.keyboard.press("Shift+Enter");
    assert.deepEqual(await selected(page), [16, 17, 18]);
    assert.equal(await page.locator("#verse-dialog[open]").count(), 0);
    await page.locator("#verse-12").focus();
    await page.keyboard.press("Shift+Enter");
    assert.deepEqual(await selected(page), [12, 13, 14, 15, 16]);

    await barButton(page, "Bookmark").focus();
    await page.keyboard.press("Enter");
    await barButton(page, "Remove bookmarks").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Remove bookmarks");
    await page.keyboard.press("Escape");
    assert.deepEqual(await selected(page), []);
    assert.equal(await page.evaluate(() => document.activeElement.id), "verse-12", "the focus goes back to the range's first verse");
    await close();
  });

  test("Copy and Share text give the reference, the numbered verses and the credit line when there is one", async () => {
    const { page, close } = await openWith(fixture, {}, clipboardAccess);
    for (const [code, credit] of [["kjv", ""], ["hau", hausaCredit]]) {
      await show(page, "JHN", 3, 16, code);
      await page.locator("#verse-18").click({ modifiers: ["Shift"] });
      const numbered = [];
      for (const number of [16, 17, 18]) numbered.push(`${number} ${await verseText(page, code, "JHN", 3, number)}`);
      const upper = code.toUpperCase();
      await barButton(page, "Copy").click();
      await page.locator("#notice", { hasText: "Verses copied." }).waitFor();
      const copied = `${numbered.join(" ")} — John 3:16–18 (${upper})` + (credit ? `\n${credit}` : "");
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), copied, code);
      await barButton(page, "Share text").click();
      await page.locator("#notice", { hasText: "Verse and app link copied. Paste into any message to share." }).waitFor();
      const shared = [numbered.join(" "), "", `John 3:16–18 · ${upper}`, `Lectorna · ${product}`, ...(credit ? [credit] : [])];
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shared.join("\n"), code);
    }
    await close();
  });

  test("a picture holds at most 12 verses, fitted by the card's sizing rules", async () => {
    const { page, close } = await reading(at("JHN", 3), {
      prepare: (p) =>
        p.addInitScript(() => {
          window.drawn = [];
          const fillText = CanvasRenderingContext2D.prototype.fillText;
          CanvasRenderingContext2D.prototype.fillText = function (line, x, y, ...rest) {
            window.drawn.push({ line, y, font: this.font });
            return fillText.call(this, line, x, y, ...rest);
          };
        }),
    });
    let downloads = 0;
    page.on("download", () => (downloads += 1));
    await page.locator("#verse-1").click({ modifiers: ["Shift"] });
    await page.locator("#verse-13").click({ modifiers: ["Shift"] });
    await barButton(page, "Share picture").click();
    await page.locator("#notice", { hasText: "Select at most 12 verses for a picture." }).waitFor();
    assert.equal(downloads, 0);

    await page.locator("#verse-12").click({ modifiers: ["Shift"] });
    const download = page.waitForEvent("download");
    await barButton(page, "Share picture").click();
    const file = await download;
    await page.locator("#notice", { hasText: `Verse picture saved to Downloads as ${file.suggestedFilename()}.` }).waitFor();
    assert.equal(file.suggestedFilename(), "Lectorna-JHN-3-1-12.png");
    const bytes = await readFile(await file.path());
    const height = bytes.readUInt32BE(20);
    assert.equal(bytes.readUInt32BE(16), 1200);

    const drawn = await page.evaluate(() => window.drawn);
    const verseLines = drawn.filter((call) => /^\d+px Noto Serif/.test(call.font.replace(/"/g, "")));
    const size = Number(/^(\d+)px/.exec(verseLines[0].font)[1]);
    const numbered = await page.evaluate(() => rangeVerses().map((verse) => `${verse.number} ${cleanText(verse.text)}`).join(" "));
    assert.equal(verseLines.map((call) => call.line).join(" "), numbered, "every verse, with its number, nothing cut");
    const textHeight = verseLines.length * size * 1.48;
    assert.ok(textHeight <= 790 || size === 24, `${verseLines.length} lines at ${size} px`);
    assert.equal(height, Math.max(1200, Math.ceil(735 + textHeight - 1e-9)));
    assert.ok(drawn.some((call) => call.line === "John 3:1–12 · KJV" && Math.abs(call.y - (445 + textHeight)) < 1e-9));
    await close();
  });

  test("Highlight, the colours and Bookmark mark every verse of the range", async () => {
    const { page, close } = await reading(at("JHN", 3));
    await page.locator("#verse-16").click({ modifiers: ["Shift"] });
    await page.locator("#verse-18").click({ modifiers: ["Shift"] });
    const keys = ["JHN:3:16", "JHN:3:17", "JHN:3:18"];
    const marks = (stored) => keys.map((key) => stored.marks[key]);
    const classes = () => page.locator("#verse-16, #verse-17, #verse-18").evaluateAll((list) => list.map((verse) => verse.className));

    await barButton(page, "Highlight").click();
    await barButton(page, "Remove highlights").waitFor();
    let stored = await storedOnce(fixture, (document) => marks(document).every((mark) => mark && mark.highlight));
    assert.ok(marks(stored).every((mark) => !("color" in mark)), "yellow is stored as no colour");
    assert.deepEqual(await classes(), Array(3).fill("verse highlighted selected"));

    await barButton(page, "Blue").click();
    stored = await storedOnce(fixture, (document) => marks(document).every((mark) => mark.color === "blue"));
    assert.deepEqual(marks(stored).map((mark) => [mark.highlight, mark.color]), Array(3).fill([true, "blue"]));
    assert.deepEqual(await classes(), Array(3).fill("verse highlighted highlight-blue selected"));
    const blue = await barButton(page, "Blue").evaluate((swatch) => getComputedStyle(swatch).backgroundColor);
    const fills = await page.locator("#verse-16, #verse-17, #verse-18").evaluateAll((list) => list.map((verse) => getComputedStyle(verse).backgroundColor));
    assert.deepEqual(fills, Array(3).fill(blue), "a selected verse shows its highlight's colour");
    assert.equal(await barButton(page, "Blue").getAttribute("aria-pressed"), "true");

    await barButton(page, "Bookmark").click();
    await barButton(page, "Remove bookmarks").waitFor();
    assert.deepEqual(await page.locator("#verse-16 .verse-mark, #verse-17 .verse-mark, #verse-18 .verse-mark").allTextContents(), Array(3).fill("Bookmarked"));
    await barButton(page, "Remove highlights").click();
    stored = await storedOnce(fixture, (document) => marks(document).every((mark) => mark && !mark.highlight));
    assert.deepEqual(marks(stored).map((mark) => [mark.bookmark, mark.highlight, "color" in mark]), Array(3).fill([true, false, false]));
    await barButton(page, "Remove bookmarks").click();
    stored = await storedOnce(fixture, (document) => marks(document).every((mark) => !mark));
    assert.deepEqual(marks(stored), [undefined, undefined, undefined], "marks left with nothing set are removed");
    await close();
  });
});

describe("highlight colours", () => {
  const dialogButton = (page, name) => page.locator("#verse-dialog[open]").getByRole("button", { name, exact: true });

  test("the verse dialog highlights in the colour chosen, stores it and shows it after a reload", async () => {
    const { page, close } = await reading(at("JHN", 3));
    const mark = async (done) => (await storedOnce(fixture, (stored) => done(stored.marks["JHN:3:16"] || {}))).marks["JHN:3:16"];
    await page.locator("#verse-16").click();
    assert.deepEqual(await page.locator("#verse-dialog .swatches .button").evaluateAll((list) => list.map((b) => [b.getAttribute("aria-label"), b.getAttribute("aria-pressed")])), [
      ["Yellow", "true"], ["Green", "false"], ["Blue", "false"], ["Pink", "false"], ["Purple", "false"],
    ]);
    await dialogButton(page, "Green").click();
    await dialogButton(page, "Remove highlight").waitFor();
    assert.equal((await mark((m) => m.color === "green")).color, "green");
    assert.equal(await page.locator("#verse-16").getAttribute("class"), "verse highlighted highlight-green");
    assert.equal(await dialogButton(page, "Green").getAttribute("aria-pressed"), "true");
    assert.ok(await dialogButton(page, "Green").evaluate((b) => b === document.activeElement), "the focus stays on the colour");

    await dialogButton(page, "Yellow").click();
    assert.ok(!("color" in (await mark((m) => m.highlight && !("color" in m)))));
    assert.equal(await page.locator("#verse-16").getAttribute("class"), "verse highlighted");

    await dialogButton(page, "Purple").click();
    await dialogButton(page, "Remove highlight").click();
    assert.equal(await mark((m) => !m.highlight), undefined, "a mark left with nothing set is removed");
    await dialogButton(page, "Highlight").click();
    assert.equal((await mark((m) => m.highlight)).color, "purple", "Highlight takes the colour chosen last");

    await page.reload();
    await ready(page);
    await page.evaluate(() => gotoPage("reader"));
    assert.equal(await page.locator("#verse-16").getAttribute("class"), "verse highlighted highlight-purple");
    await page.locator("#verse-16").click();
    assert.equal(await dialogButton(page, "Purple").getAttribute("aria-pressed"), "true");
    await close();
  });

  test("a stored colour is kept only on a highlight and only when it is one of the five", async () => {
    const cases = [
      [{ highlight: true, color: "green" }, "green"],
      [{ highlight: true, color: "purple", bookmark: true }, "purple"],
      [{ highlight: true, color: "yellow" }, undefined],
      [{ highlight: true, color: "red" }, undefined],
      [{ highlight: true, color: "Green" }, undefined],
      [{ highlight: true, color: 2 }, undefined],
      [{ bookmark: true, color: "green" }, undefined],
      [{ highlight: true }, undefined],
    ];
    const marks = Object.fromEntries(cases.map(([mark], index) => [`JHN:3:${index + 1}`, { ...mark, translation: "kjv", updated: 7 }]));
    const { page, close } = await reading({ ...at("JHN", 3), marks });
    const loaded = await page.evaluate(() => state.marks);
    cases.forEach(([stored, color], index) => {
      const mark = loaded[`JHN:3:${index + 1}`];
      assert.equal(mark.color, color, JSON.stringify(stored));
      assert.deepEqual(Object.keys(mark), ["bookmark", "highlight", "note", "translation", "updated", ...(color ? ["color"] : [])]);
    });
    const shown = await page.locator("#verse-1, #verse-3, #verse-4").evaluateAll((list) => list.map((verse) => verse.className));
    assert.deepEqual(shown, ["verse highlighted highlight-green", "verse highlighted", "verse highlighted"]);
    await close();
  });

  test("a backup carries the colours and the side-by-side choice, and restores them", async () => {
    const marks = {
      "JHN:3:16": { bookmark: false, highlight: true, note: "", translation: "kjv", updated: 5, color: "pink" },
      "JHN:3:17": { bookmark: false, highlight: true, note: "", translation: "kjv", updated: 4 },
    };
    const { page, close } = await reading({ ...at("JHN", 3), marks, sideBySide: "web" });
    await page.evaluate(() => gotoPage("settings"));
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export backup" }).click()]);
    const path = await download.path();
    const backup = JSON.parse(await readFile(path, "utf8"));
    assert.equal(backup.sideBySide, "web");
    assert.deepEqual(backup.marks, marks);
    // What an older build checks and reads is unchanged: it drops the members it does not know,
    // so the pink verse comes back as a (yellow) highlight and the reader shows one column.
    assert.deepEqual([backup.app, backup.format, Array.isArray(backup.read), backup.marks["JHN:3:16"].highlight], ["Lectorna Windows", 1, true, true]);

    await putState(page, {});
    await page.reload();
    await ready(page);
    await page.evaluate(() => gotoPage("settings"));
    page.once("dialog", (dialog) => dialog.accept());
    await page.locator("#backup-file").setInputFiles(path);
    await page.locator("#notice", { hasText: "Reading backup restored." }).waitFor();
    const stored = await storedOnce(fixture, (document) => document.sideBySide === "web");
    assert.deepEqual([stored.sideBySide, stored.marks], ["web", marks]);
    await page.evaluate(() => openChapter("JHN", 3));
    await page.locator(".side-by-side").waitFor();
    assert.equal(await page.locator("#verse-16").getAttribute("class"), "verse highlighted highlight-pink");
    await close();
  });

  test("the Highlights tab filters by colour", async () => {
    const mark = (color, updated) => ({ highlight: true, translation: "kjv", updated, ...(color ? { color } : {}) });
    const marks = { "JHN:3:16": mark("green", 4), "JHN:3:17": mark(null, 3), "JHN:3:18": mark("blue", 2), "JHN:3:19": mark("green", 1), "JHN:3:20": { bookmark: true, updated: 5 } };
    const { page, close } = await openWith(fixture, { marks });
    await page.evaluate(() => gotoPage("saved"));
    await page.getByRole("button", { name: "Highlights", exact: true }).click();
    const filter = page.locator(".color-filter");
    const cases = [
      ["All colours", ["John 3:16", "John 3:17", "John 3:18", "John 3:19"]],
      ["Green", ["John 3:16", "John 3:19"]],
      ["Yellow", ["John 3:17"]],
      ["Blue", ["John 3:18"]],
      ["Pink", []],
      ["All colours", ["John 3:16", "John 3:17", "John 3:18", "John 3:19"]],
    ];
    for (const [name, expected] of cases) {
      await filter.getByRole("button", { name, exact: true }).click();
      await page.locator(`.color-filter [aria-pressed="true"]`, { hasText: name }).waitFor();
      if (expected.length) {
        await page.locator("#saved-results .result").first().waitFor();
        const rows = await page.locator("#saved-results .result strong").allTextContents();
        assert.deepEqual(rows, expected.map((label) => `${label} · KJV`), name);
        if (name === "All colours") {
          const edges = await page.locator("#saved-results .result").evaluateAll((list) => list.map((row) => row.dataset.color));
          assert.deepEqual(edges, ["green", "yellow", "blue", "green"], "each row carries its colour");
        }
      } else {
        assert.equal(await text(page, "#content .empty"), "No pink highlights yet.");
      }
    }
    await page.getByRole("button", { name: "Bookmarks", exact: true }).click();
    await page.locator("#saved-results .result").first().waitFor();
    assert.equal(await page.locator(".color-filter").count(), 0, "only the Highlights tab filters by colour");
    await close();
  });

  // WCAG's relative luminance and contrast ratio of CSS rgb() colours.
  const luminance = (css) => {
    const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map((part) => Number(part) / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (one, two) => {
    const [light, dark] = [luminance(one), luminance(two)].sort((a, b) => b - a);
    return (light + 0.05) / (dark + 0.05);
  };

  test("each colour stands 3:1 against the page and keeps its text 4.5:1, in both themes", async () => {
    const colors = ["yellow", "green", "blue", "pink", "purple"];
    const marks = Object.fromEntries(colors.map((color, index) => [`JHN:3:${index + 1}`, { highlight: true, bookmark: true, ...(color === "yellow" ? {} : { color }) }]));
    for (const theme of ["light", "dark"]) {
      const { page, close } = await reading({ ...at("JHN", 3, 1), marks, theme });
      const look = await page.evaluate((count) => {
        const page = getComputedStyle(document.body).backgroundColor;
        return Array.from({ length: count }, (_, index) => {
          const verse = document.getElementById("verse-" + (index + 1));
          const style = getComputedStyle(verse);
          return {
            page,
            fill: style.backgroundColor,
            texts: [verse, verse.querySelector(".verse-number"), verse.querySelector(".verse-mark")].map((element) => getComputedStyle(element).color),
          };
        });
      }, colors.length);
      look.forEach(({ page: background, fill, texts }, index) => {
        const where = `${theme} ${colors[index]}`;
        assert.ok(contrast(fill, background) >= 3, `${where}: ${contrast(fill, background).toFixed(2)} against the page`);
        for (const colour of texts) assert.ok(contrast(colour, fill) >= 4.5, `${where}: text ${contrast(colour, fill).toFixed(2)}`);
      });
      // The colours of the dialog's choices are those of the highlights.
      await page.locator("#verse-1").click();
      const swatches = await page.locator("#verse-dialog .swatches .button").evaluateAll((list) => list.map((b) => getComputedStyle(b).backgroundColor));
      assert.deepEqual(swatches, look.map((entry) => entry.fill), theme);
      await close();
    }
  });
});

describe("accessibility of the new views", () => {
  for (const colorScheme of ["light", "dark"]) {
    test(`axe finds no violation in the ${colorScheme} theme`, async () => {
      const marks = { "JHN:3:16": { highlight: true, color: "purple", bookmark: true }, "JHN:3:17": { highlight: true, color: "blue" }, "JHN:3:18": { highlight: true } };
      const { page, close } = await reading({ ...at("JHN", 3, 16), marks, sideBySide: "web" }, { colorScheme });
      await page.locator(".side-by-side").waitFor();
      await page.locator("#verse-19").click({ modifiers: ["Shift"] });
      await bar(page).locator(".range-label").waitFor();
      assert.deepEqual(await accessibilityViolations(page, [".side-controls", ".side-by-side", "#verse-range"]), [], "reader");

      await page.setViewportSize({ width: 600, height: 800 });
      assert.deepEqual(await accessibilityViolations(page, [".side-by-side", "#verse-range"]), [], "narrow reader");
      await page.setViewportSize({ width: 1160, height: 810 });

      await page.locator("#verse-17").click();
      await page.locator("#verse-dialog[open]").waitFor();
      assert.deepEqual(await accessibilityViolations(page, ["#verse-dialog"]), [], "verse dialog");
      await page.keyboard.press("Escape");

      await page.evaluate(() => gotoPage("saved"));
      await page.getByRole("button", { name: "Highlights", exact: true }).click();
      await page.locator("#saved-results .result").first().waitFor();
      assert.deepEqual(await accessibilityViolations(page, [".color-filter", "#saved-results"]), [], "saved highlights");
      await close();
    });
  }
});
