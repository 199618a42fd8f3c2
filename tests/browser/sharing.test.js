// Sharing a verse from the verse dialog: the text on the clipboard, and the picture card drawn on
// a canvas and downloaded as a PNG, with their failure notices.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test, setUp, openWith } from "./harness.js";

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

const product = "https://www.orvane.com/apps/lectorna/";
const hausaCredit = "© 2020 Biblica, Inc. · CC BY-SA 4.0 · https://open.bible";
const clipboardAccess = { permissions: ["clipboard-read", "clipboard-write"] };

// Records what the page draws: every filled rectangle and text with its font, colour and place.
function recordDrawing(page) {
  return page.addInitScript(() => {
    window.drawn = [];
    const context = CanvasRenderingContext2D.prototype;
    const fillText = context.fillText;
    const fillRect = context.fillRect;
    context.fillText = function (text, x, y, ...rest) {
      window.drawn.push({ text, x, y, font: this.font, colour: this.fillStyle, align: this.textAlign, baseline: this.textBaseline });
      return fillText.call(this, text, x, y, ...rest);
    };
    context.fillRect = function (x, y, width, height) {
      window.drawn.push({ rect: [x, y, width, height], colour: this.fillStyle });
      return fillRect.call(this, x, y, width, height);
    };
  });
}

async function openVerseDialog(page, book, chapter, verse, translation) {
  await page.evaluate((place) => openChapter(...place), [book, chapter, verse, translation]);
  await page.locator(`#verse-${verse}.focused`).waitFor();
  await page.locator(`#verse-${verse}`).click();
  await page.locator("#verse-dialog[open]").waitFor();
}

const dialogButton = (page, name) => page.locator("#verse-dialog[open] .row:not(.spread)").getByRole("button", { name, exact: true });

function pngSize(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "a PNG signature");
  assert.equal(bytes.toString("latin1", 12, 16), "IHDR");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

async function sharePicture(page) {
  const download = page.waitForEvent("download");
  await dialogButton(page, "Share picture").click();
  const file = await download;
  // A browser saves under the page's own name, which the notice gives.
  await page.locator("#notice", { hasText: `Verse picture saved to Downloads as ${file.suggestedFilename()}.` }).waitFor();
  return { name: file.suggestedFilename(), size: pngSize(await readFile(await file.path())) };
}

const sameFont = (font) => font.replace(/"/g, "");

describe("Share text", () => {
  test("copies the verse, its reference, the product line and the credit line when there is one", async () => {
    const { page, close } = await openWith(fixture, {}, clipboardAccess);
    const cases = [
      ["kjv", "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.", "John 3:16 · KJV", null],
      ["hau", null, "John 3:16 · HAU", hausaCredit],
    ];
    for (const [code, verse, reference, credit] of cases) {
      await openVerseDialog(page, "JHN", 3, 16, code);
      const cleaned = verse || (await page.evaluate(() => cleanText(currentVerses.find((entry) => entry.number === 16).text)));
      await dialogButton(page, "Share text").click();
      await page.locator("#notice", { hasText: "Verse and app link copied. Paste into any message to share." }).waitFor();
      const lines = [cleaned, "", reference, `Lectorna · ${product}`, ...(credit ? [credit] : [])];
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), lines.join("\n"), code);
      assert.equal(await page.locator("#verse-dialog[open]").count(), 1, "the dialog stays open");
      await page.keyboard.press("Escape");
    }
    await close();
  });

  test("the share buttons follow the base buttons once, also after the dialog is rebuilt", async () => {
    const { page, close } = await openWith(fixture, {});
    await openVerseDialog(page, "JHN", 3, 16, "kjv");
    await dialogButton(page, "Bookmark").click();
    await dialogButton(page, "Remove bookmark").waitFor();
    const row = await page.locator("#verse-dialog .row:not(.spread) > button").evaluateAll((list) => list.map((b) => [b.textContent, b.dataset.action, b.dataset.verse]));
    assert.deepEqual(row.slice(-2), [["Share text", "share-text", "16"], ["Share picture", "share-picture", "16"]]);
    assert.equal(row.length, 7);
    await close();
  });

  test("a clipboard that cannot be reached gives its message and no success notice", async () => {
    const { page, close } = await openWith(fixture, {});
    await openVerseDialog(page, "JHN", 3, 16, "kjv");
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error("denied"));
      document.execCommand = () => false;
    });
    await dialogButton(page, "Share text").click();
    await page.locator("#notice", { hasText: "The clipboard could not be accessed." }).waitFor();
    await close();
  });
});

describe("Share picture", () => {
  test("draws the card of a short verse at 1200 by 1200, laid out as the table gives, and names the file after the verse", async () => {
    const { page, close } = await openWith(fixture, {}, { prepare: recordDrawing });
    for (const [code, credit] of [["kjv", null], ["hau", hausaCredit]]) {
      await openVerseDialog(page, "JHN", 11, 35, code);
      await page.evaluate(() => (window.drawn = []));
      const { name, size } = await sharePicture(page);
      assert.equal(name, "Lectorna-JHN-11-35.png");
      assert.deepEqual(size, [1200, 1200]);
      const drawn = await page.evaluate(() => window.drawn);
      const verse = await page.evaluate(() => cleanText(currentVerses.find((entry) => entry.number === 35).text));
      const footer = 445 + 62 * 1.48;
      const expected = [
        { rect: [0, 0, 1200, 1200], colour: "#10382d" },
        { rect: [110, 130, 160, 7], colour: "#d9bb72" },
        { text: "LECTORNA", x: 110, y: 250, font: "600 45px Noto Serif, DejaVu Serif, Liberation Serif, serif", colour: "#d9bb72" },
        { text: verse, x: 110, y: 395, font: "62px Noto Serif, DejaVu Serif, Liberation Serif, serif", colour: "#fff8e7" },
        { text: `John 11:35 · ${code.toUpperCase()}`, x: 110, y: footer, font: "bold 39px Noto Serif, DejaVu Serif, Liberation Serif, serif", colour: "#e8cb85" },
        { text: "Created by Orvane", x: 110, y: footer + 87, font: "25px Noto Sans, DejaVu Sans, sans-serif", colour: "#fff8e7" },
        { text: "www.orvane.com/apps/lectorna", x: 110, y: footer + 133, font: "25px Noto Sans, DejaVu Sans, sans-serif", colour: "#fff8e7" },
        ...(credit ? [{ text: credit, x: 110, y: footer + 173, font: "19px Noto Sans, DejaVu Sans, sans-serif", colour: "#fff8e7" }] : []),
      ];
      assert.equal(drawn.length, expected.length, code);
      drawn.forEach((call, index) => {
        const want = expected[index];
        if (want.rect) return assert.deepEqual(call, want);
        assert.deepEqual([call.text, call.x, call.colour, sameFont(call.font), call.align, call.baseline], [want.text, want.x, want.colour, want.font, "left", "alphabetic"]);
        assert.ok(Math.abs(call.y - want.y) < 1e-9, `${want.text} at ${call.y}, not ${want.y}`);
      });
      await page.keyboard.press("Escape");
    }
    await close();
  });

  test("a longer text shrinks from 62 px in steps of 2 and then grows the card, never cut", async () => {
    // Words far wider than a line at any size stand alone, so each verse has as many lines as words.
    const word = "W".repeat(80);
    const verses = [6, 8, 9, 23].map((count, index) => ({ number: index + 1, text: Array(count).fill(word).join(" ") }));
    const { page, close } = await openWith(fixture, {}, {
      prepare: async (p) => {
        await recordDrawing(p);
        await p.route("**/api/chapter?*", (route) =>
          new URL(route.request().url()).searchParams.get("book") === "OBA" ? route.fulfill({ contentType: "application/json", body: JSON.stringify(verses) }) : route.continue(),
        );
      },
    });
    const cases = [
      // verse, lines, size, height: 735 + lines × size × 1.48 raised to a whole pixel, at least 1200
      [1, 6, 62, 1286],
      [2, 8, 62, 1470],
      [3, 9, 58, 1508],
      [4, 23, 24, 1552],
    ];
    for (const [number, lines, size, height] of cases) {
      await openVerseDialog(page, "OBA", 1, number, "kjv");
      await page.evaluate(() => (window.drawn = []));
      const picture = await sharePicture(page);
      assert.equal(picture.name, `Lectorna-OBA-1-${number}.png`);
      assert.deepEqual(picture.size, [1200, height], `verse ${number}`);
      const drawn = await page.evaluate(() => window.drawn);
      const verseLines = drawn.filter((call) => call.text === word);
      assert.equal(verseLines.length, lines);
      assert.deepEqual([...new Set(verseLines.map((call) => sameFont(call.font)))], [`${size}px Noto Serif, DejaVu Serif, Liberation Serif, serif`]);
      verseLines.forEach((call, index) => assert.ok(Math.abs(call.y - (395 + index * size * 1.48)) < 1e-9));
      await page.keyboard.press("Escape");
    }
    await close();
  });

  test("each failure has its notice and nothing is downloaded", async () => {
    const { page, close } = await openWith(fixture, {});
    let downloads = 0;
    page.on("download", () => (downloads += 1));
    const cases = [
      ["no drawing context", () => (HTMLCanvasElement.prototype.getContext = () => null), "Share picture", "The verse picture could not be made."],
      ["no PNG data", () => (HTMLCanvasElement.prototype.toBlob = (done) => done(null)), "Share picture", "The verse picture could not be saved."],
      ["no such verse (picture)", () => document.querySelectorAll("[data-action^='share']").forEach((b) => (b.dataset.verse = "99")), "Share picture", "Please open a Bible verse."],
      ["no such verse (text)", () => document.querySelectorAll("[data-action^='share']").forEach((b) => (b.dataset.verse = "99")), "Share text", "Please open a Bible verse."],
    ];
    for (const [name, breakIt, control, notice] of cases) {
      await page.reload();
      await page.locator("#navigation [aria-current='page']").waitFor();
      await openVerseDialog(page, "JHN", 3, 16, "kjv");
      await page.evaluate(breakIt);
      await dialogButton(page, control).click();
      await page.locator("#notice", { hasText: notice }).waitFor();
      assert.equal(downloads, 0, name);
    }
    await close();
  });
});
