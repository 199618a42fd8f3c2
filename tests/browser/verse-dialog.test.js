// The verse dialog: marks and the reader's markers, notes, copying, comparison, and the saved-verses page.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { test, setUp, openWith, storedOnce, text } from "./harness.js";

let fixture;
// Igbo and Yoruba as a build without their verse tables serves them, whatever tables this one found.
before(async () => {
  fixture = await setUp(undefined, { without: ["ibo", "yor"] });
});
after(() => fixture.close());

const dialogButton = (page, name) => page.locator("#verse-dialog .row [data-action]", { hasText: new RegExp(`^${name}$`) });

async function reference(page, typed, heading) {
  await page.fill("#search-input", typed);
  await page.press("#search-input", "Enter");
  await page.locator("#content h1", { hasText: new RegExp(`^${heading}$`) }).waitFor();
}

async function openDialog(page, verse) {
  await page.locator(`#verse-${verse}`).click();
  await page.locator("#verse-dialog[open]").waitFor();
}

const johnThreeSixteen =
  "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.";

describe("verse dialog", () => {
  test("bookmark, highlight and note round trip through the reader's markers and the stored marks", async () => {
    const { page, close } = await openWith(fixture, {});
    await reference(page, "John 3", "John 3");
    await openDialog(page, 16);
    assert.equal(await text(page, "#dialog-title"), "John 3:16");
    assert.equal(await text(page, "#verse-dialog .verse-copy"), johnThreeSixteen);
    assert.deepEqual(await page.locator("#verse-dialog .row:not(.spread) > button").allTextContents(), ["Read aloud", "Copy", "Bookmark", "Highlight", "Compare translations", "Share text", "Share picture"]);

    await dialogButton(page, "Bookmark").click();
    await dialogButton(page, "Remove bookmark").waitFor();
    assert.equal(await text(page, "#verse-16 .verse-mark"), "Bookmarked");

    await dialogButton(page, "Highlight").click();
    await dialogButton(page, "Remove highlight").waitFor();
    assert.match(await page.getAttribute("#verse-16", "class"), /\bhighlighted\b/);

    // Pressing a toggle before "Save note" keeps the typed text, unsaved.
    await page.fill("#note", "draft");
    await dialogButton(page, "Remove bookmark").click();
    await dialogButton(page, "Bookmark").waitFor();
    assert.equal(await page.inputValue("#note"), "draft");
    assert.equal(await page.locator("#verse-16 .verse-mark").count(), 0, "a highlight alone shows no marker");

    await page.fill("#note", "  <b>bold?</b>\n  ");
    await page.locator("#note-form [type='submit']").click();
    await page.locator("#notice", { hasText: "Verse note saved." }).waitFor();
    assert.equal(await page.locator("#verse-dialog[open]").count(), 0);
    assert.equal(await text(page, "#verse-16 .verse-mark"), "Note");
    assert.match(await page.getAttribute("#verse-16", "class"), /\bhighlighted\b/);

    let stored = await storedOnce(fixture, (document) => document.marks["JHN:3:16"]?.note);
    const mark = stored.marks["JHN:3:16"];
    assert.equal(mark.note, "<b>bold?</b>");
    assert.equal(mark.highlight, true);
    assert.equal(mark.translation, "kjv");
    assert.ok(Math.abs(mark.updated - Date.now()) < 60000, "updated is the time of the change");

    await openDialog(page, 16);
    assert.equal(await page.inputValue("#note"), "<b>bold?</b>");
    await dialogButton(page, "Remove highlight").click();
    await dialogButton(page, "Highlight").waitFor();
    await page.fill("#note", "   ");
    await page.locator("#note-form [type='submit']").click();
    await page.locator("#verse-dialog:not([open])").waitFor({ state: "attached" });
    assert.equal(await page.locator("#verse-16 .verse-mark").count(), 0);
    assert.doesNotMatch(await page.getAttribute("#verse-16", "class"), /highlighted/);
    stored = await storedOnce(fixture, (document) => Object.keys(document.marks).length === 0);
    assert.deepEqual(stored.marks, {}, "a mark with nothing left is removed");
    await close();
  });

  test("bookmarking and highlighting leave Save note, the comparison and the focus where they were", async () => {
    // At 420 px the buttons wrap over several rows: a longer label would push the form down.
    const { page, close } = await openWith(fixture, {}, { viewport: { width: 420, height: 800 } });
    await reference(page, "John 3", "John 3");
    await openDialog(page, 16);
    await dialogButton(page, "Compare translations").click();
    await page.locator("#comparison article").first().waitFor();
    const save = page.locator("#note-form [type='submit']");
    const before = await save.boundingBox();
    for (const [name, next] of [["Bookmark", "Remove bookmark"], ["Highlight", "Remove highlight"], ["Remove bookmark", "Bookmark"], ["Remove highlight", "Highlight"]]) {
      await dialogButton(page, name).click();
      await dialogButton(page, next).waitFor();
      assert.deepEqual(await save.boundingBox(), before, `Save note after ${name}`);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), next, "the pressed toggle keeps the focus");
      assert.equal(await page.locator("#comparison:not([hidden]) article").count() > 0, true, "the comparison stays open");
    }
    // The hidden longer label widens the button without joining its name.
    assert.equal(await page.locator("#verse-dialog").getByRole("button", { name: "Bookmark", exact: true }).count(), 1);
    await close();
  });

  test("a note of 5000 characters saves whole and the text area takes no more", async () => {
    const { page, close } = await openWith(fixture, {});
    await reference(page, "John 3", "John 3");
    await openDialog(page, 17);
    assert.equal(await page.getAttribute("#note", "maxlength"), "5000");
    const note = "x".repeat(4999) + "y";
    await page.locator("#note").fill(note + "z");
    assert.equal(await page.inputValue("#note"), note);
    await page.locator("#note-form [type='submit']").click();
    const stored = await storedOnce(fixture, (document) => document.marks["JHN:3:17"]);
    assert.equal(stored.marks["JHN:3:17"].note, note);
    await close();
  });

  test("a stored note that starts with line breaks shows whole", async () => {
    const note = "\n\nfirst line";
    const { page, close } = await openWith(fixture, { marks: { "JHN:3:16": { note, translation: "kjv", updated: 1 } } });
    await reference(page, "John 3", "John 3");
    await openDialog(page, 16);
    assert.equal(await page.inputValue("#note"), note);
    await close();
  });

  test("comparison shows every translation in table order and says so where one lacks the verse or has no text", async () => {
    const { page, close } = await openWith(fixture, {});
    await reference(page, "Matthew 17", "Matthew 17");
    await openDialog(page, 21);
    const compare = dialogButton(page, "Compare translations");
    await compare.click();
    await page.locator("#comparison article").first().waitFor();
    assert.equal(await compare.getAttribute("aria-expanded"), "true");
    const rows = await page.locator("#comparison article").evaluateAll((list) =>
      list.map((article) => [article.querySelector("strong").textContent, article.querySelector("p").textContent]),
    );
    assert.deepEqual(rows, [
      ["KJV", "Howbeit this kind goeth not out but by prayer and fasting."],
      ["WEB", "But this kind doesn’t go out except by prayer and fasting.”"],
      ["ASV", "Verse unavailable in this translation."],
      ["IBO", "Could not open this translation"],
      ["HAU", "Verse unavailable in this translation."],
      ["YOR", "Could not open this translation"],
      ["FRA", "Mais cette sorte de démon ne sort que par la prière et par le jeûne."],
    ]);
    await compare.click();
    assert.equal(await page.locator("#comparison").isHidden(), true);
    assert.equal(await compare.getAttribute("aria-expanded"), "false");
    await page.keyboard.press("Escape");
    await page.locator("#verse-dialog:not([open])").waitFor({ state: "attached" });
    await close();
  });

  test("a translation that fails to load says so in its place and the others are compared", async () => {
    const { page, close } = await openWith(fixture, {});
    await reference(page, "John 3", "John 3");
    await page.route("**/api/chapter?*translation=asv*", (route) => route.fulfill({ status: 500, body: "Could not open this translation\n" }));
    await openDialog(page, 16);
    await dialogButton(page, "Compare translations").click();
    await page.locator("#comparison article").first().waitFor();
    const rows = await page.locator("#comparison article").evaluateAll((list) => list.map((article) => [article.querySelector("strong").textContent, article.querySelector("p").textContent]));
    assert.deepEqual(rows.map(([code]) => code), ["KJV", "WEB", "ASV", "IBO", "HAU", "YOR", "FRA"]);
    assert.deepEqual(rows[2], ["ASV", "Could not open this translation"]);
    assert.equal(rows[0][1], johnThreeSixteen);
    assert.match(rows[6][1], /^Car Dieu a tant aimé le monde/);
    await close();
  });
});

describe("copying a verse", () => {
  const copied = `${johnThreeSixteen} — John 3:16 (KJV)`;
  // Records what reaches the clipboard: the asynchronous call, or the copy command's selection.
  const record = (asynchronous, command) => (page) =>
    page.addInitScript(
      ([allowAsync, allowCommand]) => {
        window.copiedText = null;
        navigator.clipboard.writeText = (value) => {
          if (!allowAsync) return Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
          window.copiedText = value;
          return Promise.resolve();
        };
        const command = document.execCommand.bind(document);
        document.execCommand = (name, ...rest) => {
          if (name === "copy" && !allowCommand) return false;
          return command(name, ...rest);
        };
        document.addEventListener("copy", (event) => {
          const area = event.target;
          window.copiedText = area.value.slice(area.selectionStart, area.selectionEnd);
        });
      },
      [asynchronous, command],
    );

  const cases = [
    ["the asynchronous clipboard", record(true, true), "Verse copied.", copied],
    ["the copy command when the asynchronous clipboard is refused", record(false, true), "Verse copied.", copied],
    ["neither", record(false, false), "The clipboard could not be accessed.", null],
  ];

  for (const [way, prepare, notice, expected] of cases) {
    test(`through ${way}`, async () => {
      const { page, close } = await openWith(fixture, {}, { prepare });
      await reference(page, "John 3:16", "John 3");
      await openDialog(page, 16);
      await dialogButton(page, "Copy").click();
      await page.locator("#notice", { hasText: notice }).waitFor();
      assert.equal(await page.evaluate(() => window.copiedText), expected);
      assert.equal(await page.locator("#verse-dialog textarea").count(), 1, "the hidden text area is removed");
      await close();
    });
  }
});

describe("notices over the dialog", () => {
  // Whether the notice is what the pointer would hit at its centre and next to each edge (its
  // rounded corners are not its own), inside the window.
  const noticeOnTop = (page) =>
    page.evaluate(() => {
      const box = ui.notice.getBoundingClientRect();
      const [x, y, inset] = [(box.left + box.right) / 2, (box.top + box.bottom) / 2, 3];
      const points = [[x, y], [box.left + inset, y], [box.right - inset, y], [x, box.top + inset], [x, box.bottom - inset]];
      const inside = box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight;
      const whole = ui.notice.scrollHeight <= ui.notice.clientHeight && ui.notice.scrollWidth <= ui.notice.clientWidth;
      return { inside, whole, top: points.every(([x, y]) => ui.notice.contains(document.elementFromPoint(x, y))) };
    });

  for (const width of [1160, 420]) {
    test(`a notice shows whole above the open dialog at ${width} px`, async () => {
      const { page, close } = await openWith(fixture, {}, { viewport: { width, height: 700 }, permissions: ["clipboard-read", "clipboard-write"] });
      await reference(page, "John 3", "John 3");
      await openDialog(page, 16);
      await dialogButton(page, "Copy").click();
      await page.locator("#notice:not([hidden])", { hasText: "Verse copied." }).waitFor();
      assert.deepEqual(await noticeOnTop(page), { inside: true, whole: true, top: true }, "a short notice");

      const long = "A notice long enough to wrap onto several lines: " + "every word of it stays readable and nothing is cut off ".repeat(4).trim() + ".";
      await page.evaluate((message) => notify(message), long);
      assert.equal(await text(page, "#notice"), long);
      assert.deepEqual(await noticeOnTop(page), { inside: true, whole: true, top: true }, "a long notice");

      // A dialog opened while a notice shows does not cover it.
      await page.keyboard.press("Escape");
      await page.evaluate(() => notify("Shown before the dialog."));
      await openDialog(page, 17);
      assert.deepEqual(await noticeOnTop(page), { inside: true, whole: true, top: true }, "a notice older than the dialog");
      await close();
    });
  }
});

describe("a note is never lost", () => {
  const hiddenNotice = (page) => page.evaluate(() => (document.querySelector("#notice").hidden = true));

  // [how the dialog is left, what does it, the place the reader ends on]
  const ways = [
    ["Escape", (page) => page.keyboard.press("Escape"), "John 3"],
    ["the close button", (page) => page.locator("#verse-dialog [data-action='close-verse']").click(), "John 3"],
    ["a click outside", (page) => page.mouse.click(8, 400), "John 3"],
    ["opening another verse", (page) => page.evaluate(() => openVerse(17)), "John 3"],
    ["another page", (page) => page.evaluate(() => gotoPage("saved")), null],
    ["another chapter", (page) => page.evaluate(() => openChapter("JHN", 4, 16)), "John 4"],
  ];

  for (const [way, leave, shown] of ways) {
    test(`a changed note is saved on leaving the dialog by ${way}, with the usual notice`, async () => {
      const { page, close } = await openWith(fixture, {});
      await reference(page, "John 3", "John 3");
      await openDialog(page, 16);
      await hiddenNotice(page);
      const note = `kept through ${way}`;
      await page.fill("#note", `  ${note}\n`);
      await leave(page);
      await page.locator("#notice:not([hidden])", { hasText: "Verse note saved." }).waitFor();
      const stored = await storedOnce(fixture, (document) => document.marks["JHN:3:16"]);
      assert.equal(stored.marks["JHN:3:16"].note, note);
      assert.equal(stored.marks["JHN:4:16"], undefined, "the note stays with its own verse");
      if (way === "opening another verse") assert.equal(await text(page, "#dialog-title"), "John 3:17");
      else await page.locator("#verse-dialog:not([open])").waitFor({ state: "attached" });
      if (shown === "John 3") assert.equal(await text(page, "#verse-16 .verse-mark"), "Note");
      if (shown) await page.locator("#content .section-head h1", { hasText: new RegExp(`^${shown}$`) }).waitFor();
      await close();
    });
  }

  test("a note being written when the page is left is saved", async () => {
    const { page, close } = await openWith(fixture, {});
    await reference(page, "John 3", "John 3");
    await openDialog(page, 16);
    await page.fill("#note", "kept through a reload");
    await page.reload();
    const stored = await storedOnce(fixture, (document) => document.marks["JHN:3:16"]);
    assert.equal(stored.marks["JHN:3:16"]?.note, "kept through a reload");
    await close();
  });

  test("an emptied note is removed on closing, a note left as it was saves nothing, and a press inside does not close", async () => {
    const { page, close } = await openWith(fixture, { marks: { "JHN:3:16": { note: "old", translation: "kjv", updated: 1 } } });
    await reference(page, "John 3", "John 3");
    let puts = 0;
    page.on("request", (request) => request.method() === "PUT" && request.url().endsWith("/api/state") && (puts += 1));

    await openDialog(page, 16);
    await hiddenNotice(page);
    await page.fill("#note", "old  ");
    await page.keyboard.press("Escape");
    await page.locator("#verse-dialog:not([open])").waitFor({ state: "attached" });
    await page.waitForTimeout(300);
    assert.equal(await page.locator("#notice").isHidden(), true, "nothing changed, nothing said");
    assert.equal(puts, 0, "nothing written");

    // A drag from the note to outside the dialog, and a press on its padding, keep it open.
    await openDialog(page, 16);
    const area = await page.locator("#note").boundingBox();
    await page.mouse.move(area.x + 10, area.y + 10);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    const box = await page.locator("#verse-dialog").boundingBox();
    await page.mouse.click(box.x + 4, box.y + box.height / 2);
    assert.equal(await page.locator("#verse-dialog[open]").count(), 1);

    await page.fill("#note", "   ");
    await page.mouse.click(5, 5);
    await page.locator("#notice:not([hidden])", { hasText: "Verse note saved." }).waitFor();
    await page.locator("#verse-dialog:not([open])").waitFor({ state: "attached" });
    const stored = await storedOnce(fixture, (document) => !document.marks["JHN:3:16"]);
    assert.deepEqual(stored.marks, {}, "a mark with nothing left is removed");
    assert.equal(await page.locator("#verse-16 .verse-mark").count(), 0);
    await close();
  });
});

describe("saved verses", () => {
  const tabs = (page) => page.locator(".tablist [data-action='saved-tab']");
  const rowLabels = (page) => page.locator("#saved-results .result-link strong").allTextContents();

  async function savedPage(page, tab) {
    await page.locator("#navigation [data-page='saved']").click();
    await page.locator(".tablist").waitFor();
    if (tab) await tabs(page).filter({ hasText: tab }).click();
    await page.locator(`.tablist [aria-pressed='true']`, { hasText: tab || "Bookmarks" }).waitFor();
    await page.locator("#saved-results .result, #content .empty").first().waitFor();
  }

  test("lists marks newest first, each in its own translation, and an empty tab says how to add one", async () => {
    const { page, close } = await openWith(fixture, {
      marks: {
        "JHN:3:16": { bookmark: true, translation: "kjv", updated: 1000 },
        "JHN:3:17": { bookmark: true, translation: "kjv", updated: 3000 },
        "GEN:1:1": { bookmark: true, note: "first <i>words</i>\nsecond line", translation: "kjv", updated: 2000 },
      },
    });
    await savedPage(page);
    assert.deepEqual(await rowLabels(page), ["John 3:17 · KJV", "Genesis 1:1 · KJV", "John 3:16 · KJV"]);
    assert.equal(await page.locator("#saved-results .result-note").count(), 0, "notes show on the Notes tab only");

    await savedPage(page, "Highlights");
    assert.equal(await text(page, "#content .empty"), "Select a verse while reading to add a highlight.");

    await savedPage(page, "Notes");
    assert.equal(await text(page, ".result-note"), "first <i>words</i>\nsecond line");
    assert.equal(await page.locator(".result-note i").count(), 0);

    // Highlighting the oldest bookmark, while reading WEB, moves it to the top and shows it from WEB.
    await page.selectOption("#translation", "web");
    await reference(page, "John 3", "John 3");
    await openDialog(page, 16);
    await dialogButton(page, "Highlight").click();
    await dialogButton(page, "Remove highlight").waitFor();
    await page.keyboard.press("Escape");
    await page.selectOption("#translation", "kjv");
    await savedPage(page, "Bookmarks");
    assert.deepEqual(await rowLabels(page), ["John 3:16 · WEB", "John 3:17 · KJV", "Genesis 1:1 · KJV"]);
    assert.match(await text(page, "#saved-results .result-link span"), /^For God so loved the world, that he gave his only born Son/);

    await page.locator("#saved-results .result-link").first().click();
    await page.locator("#content h1", { hasText: "John 3" }).waitFor();
    assert.equal(await page.inputValue("#translation"), "web");
    assert.equal(await page.getAttribute(".verse.focused", "id"), "verse-16");
    await close();
  });
});
