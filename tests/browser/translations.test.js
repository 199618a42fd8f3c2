// The translations module: the seven codes everywhere the table is read, the credit lines, the
// Settings page's credits card, and the translations a build carries no text for, as its host tells.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { test, setUp, openPage, openWith, text } from "./harness.js";

let fixture;
// Igbo and Yoruba as a build without their verse tables serves them, whatever tables this one found.
before(async () => {
  fixture = await setUp(undefined, { without: ["ibo", "yor"] });
});
after(() => fixture.close());

const codes = ["kjv", "web", "asv", "ibo", "hau", "yor", "fra"];
const credits = {
  ibo: "© 2020 Biblica, Inc. · CC BY-SA 4.0 · https://open.bible",
  hau: "© 2020 Biblica, Inc. · CC BY-SA 4.0 · https://open.bible",
  yor: "© 2009, 2017 Biblica, Inc. · CC BY-SA 4.0 · https://open.bible",
};

describe("the translation table", () => {
  test("the picker lists the seven codes in table order, each with its label, the missing ones marked, on the very first start", async () => {
    const { page, close } = await openPage(fixture);
    await page.locator("#translation option[value='ibo']", { hasText: "(not installed)" }).waitFor({ state: "attached" });
    const options = await page.locator("#translation option").evaluateAll((list) => list.map((option) => [option.value, option.textContent, option.title]));
    assert.deepEqual(options, [
      ["kjv", "KJV", "King James Version"],
      ["web", "WEB", "World English Bible"],
      ["asv", "ASV", "American Standard Version (1901)"],
      ["ibo", "IBO (not installed)", "Igbo — Biblica Contemporary Igbo Bible"],
      ["hau", "HAU", "Hausa — Biblica Contemporary Hausa Bible"],
      ["yor", "YOR (not installed)", "Yorùbá — Biblica Contemporary Yoruba Bible"],
      ["fra", "FRA", "Français — Louis Segond 1910"],
    ]);
    assert.equal(await page.inputValue("#translation"), "kjv");
    await close();
  });

  test("a stored French reading opens in French, with its label on Home", async () => {
    const { page, close } = await openWith(fixture, { translation: "fra", position: { book: "GEN", chapter: 1, verse: 0 } });
    assert.equal(await page.inputValue("#translation"), "fra");
    assert.equal(await text(page, ".hero p:not(.eyebrow)"), "Français — Louis Segond 1910");
    await page.locator("#daily-quote:not(:has-text('Loading…'))").waitFor();
    await page.getByRole("button", { name: "Resume reading" }).click();
    await page.locator("#verse-1", { hasText: "Au commencement, Dieu créa les cieux et la terre." }).waitFor();
    await close();
  });

  test("a stored Yoruba reading survives the first load; its missing text is reported where a chapter is needed, and the page goes on", async () => {
    const { page, close } = await openWith(fixture, {
      translation: "yor",
      position: { book: "JHN", chapter: 3, verse: 16 },
      marks: { "JHN:3:16": { bookmark: true, translation: "yor", updated: 1 } },
    });
    assert.deepEqual(await page.evaluate(() => [state.translation, state.marks["JHN:3:16"].translation]), ["yor", "yor"]);
    assert.equal(await page.inputValue("#translation"), "yor");
    await page.locator("#content .card .error[role='alert']", { hasText: "Could not open this translation" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Resume reading" }).count(), 1);

    const notice = page.locator("#notice", { hasText: "Could not open this translation" });
    await page.locator("#quick-resume").click();
    await notice.waitFor();
    await page.locator("#translation").selectOption("kjv");
    await page.locator("#daily-quote:not(:has-text('Loading…'))").waitFor();
    await page.locator("#quick-resume").click();
    await page.locator("#verse-16.focused").waitFor();

    await page.locator("#navigation [data-page='books']").click();
    await page.getByRole("button", { name: /^Genesis/ }).click();
    await page.locator("#verse-1", { hasText: "In the beginning God created the heaven and the earth." }).waitFor();
    await close();
  });

  test("choosing a missing edition explains it under the picker, keeps the reading as it was, and links to the credits", async () => {
    const { page, close } = await openWith(fixture, { translation: "kjv", position: { book: "JHN", chapter: 3, verse: 16 } });
    await page.locator("#quick-resume").click();
    await page.locator("#verse-16.focused").waitFor();
    await page.locator("#translation option[value='ibo']", { hasText: "(not installed)" }).waitFor({ state: "attached" });
    const requests = [];
    page.on("request", (request) => requests.push(new URL(request.url()).pathname + new URL(request.url()).search));
    for (const [code, name] of [["ibo", "Igbo"], ["yor", "Yorùbá"]]) {
      await page.locator("#translation").selectOption(code);
      const explanation = page.locator(".toolbar #translation-missing[role='alert']");
      assert.equal(await explanation.evaluate((note) => note.firstChild.textContent.trim()), `${name} is not included in this build.`);
      assert.equal(await page.inputValue("#translation"), "kjv");
      assert.deepEqual(await page.evaluate(() => [state.translation, document.querySelectorAll("#content .verse.focused").length]), ["kjv", 1]);
    }
    assert.deepEqual(requests.filter((path) => /translation=(ibo|yor)/.test(path)), [], "a missing edition is never asked for");
    await page.locator("#translation-missing button", { hasText: "Add a translation" }).click();
    await page.locator("#translation-files h2:focus").waitFor();
    assert.equal(await page.locator("#translation-missing").count(), 0);
    assert.ok(await page.locator("#translation-files").isVisible());
    // The card is scrolled to just under the toolbar, or as far as the page goes when it is the last thing on it.
    const [cardTop, toolbarBottom, atEnd] = await page.evaluate(() => [
      document.querySelector("#translation-files").getBoundingClientRect().top,
      document.querySelector(".toolbar").getBoundingClientRect().bottom,
      Math.abs(document.scrollingElement.scrollTop + innerHeight - document.scrollingElement.scrollHeight) < 2,
    ]);
    assert.ok(cardTop >= toolbarBottom && (cardTop <= toolbarBottom + 40 || atEnd), `the card is scrolled to, clear of the toolbar (${cardTop}, ${toolbarBottom})`);

    // A present edition is taken as before and the explanation goes.
    await page.locator("#translation").selectOption("ibo");
    await page.locator("#translation-missing").waitFor();
    await page.locator("#translation").selectOption("fra");
    await page.locator("#translation-missing").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => state.translation), "fra");
    await close();
  });
});

describe("credit lines", () => {
  test("only the three openly licensed editions have one", async () => {
    const { page, close } = await openPage(fixture);
    const lines = await page.evaluate((list) => list.map((code) => orvaneTranslationCredit(code)), [...codes, "zzz", "constructor", undefined]);
    assert.deepEqual(lines, [...codes.map((code) => credits[code] || ""), "", "", ""]);
    await close();
  });

  test("Copy adds the credit line of a Hausa verse and nothing to a French one", async () => {
    const { page, close } = await openWith(fixture, { translation: "hau" }, { permissions: ["clipboard-read", "clipboard-write"] });
    for (const [code, credit] of [["hau", credits.hau], ["fra", ""]]) {
      await page.evaluate((translation) => openChapter("JHN", 3, 16, translation), code);
      await page.locator("#verse-16.focused").waitFor();
      await page.locator("#verse-16").click();
      await page.locator("#verse-dialog[open] [data-action='copy-verse']").click();
      await page.locator("#notice", { hasText: "Verse copied." }).waitFor();
      const verse = await page.evaluate(() => cleanText(currentVerses.find((entry) => entry.number === 16).text));
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      const base = `${verse} — John 3:16 (${code.toUpperCase()})`;
      assert.equal(copied, credit ? `${base}\n${credit}` : base);
      await page.keyboard.press("Escape");
      await page.evaluate(() => (document.querySelector("#notice").hidden = true));
    }
    await close();
  });
});

describe("the Settings page", () => {
  test("lists the editions the build holds, credits all seven across the full width, and ends the release chain at 1.4.0", async () => {
    const { page, close } = await openWith(fixture, {});
    await page.locator("#navigation [data-page='settings']").click();
    const card = page.locator(".grid-two > .card.translation-credits:last-child");
    await card.waitFor();
    assert.equal(await page.locator(".grid-two > .card").count(), 4, "preferences, reading data, shortcuts and credits");
    assert.equal(await page.locator(".panel-gap h3").last().textContent(), "Lectorna 1.4.0");
    assert.equal(await page.locator(".panel-gap .muted").first().textContent(), "KJV · WEB · ASV · Hausa · Français");
    assert.match(await card.locator("p.muted").first().textContent(), /^Five editions available without internet\. /);
    const width = await page.evaluate(() => [document.querySelector(".translation-credits").offsetWidth, document.querySelector(".grid-two").clientWidth]);
    assert.equal(width[0], width[1]);

    assert.equal(await card.locator("h2").textContent(), "Offline Bible translations and credits");
    const terms = await card.locator("dt").allTextContents();
    const descriptions = await card.locator("dd").allTextContents();
    assert.deepEqual(terms, ["KJV", "WEB", "ASV", "IGBO", "HAUSA", "YORÙBÁ", "FRANÇAIS"]);
    assert.equal(descriptions[0], "King James Version · public domain.");
    assert.match(descriptions[1], /^World English Bible · public domain · .*trademark of eBible\.org/);
    assert.equal(descriptions[2], "American Standard Version (1901) · public domain.");
    assert.match(descriptions[3], /^Baịbụlụ Nsọ nʼIgbo Ndị Ugbu a · © 2020 Biblica, Inc\. · CC BY-SA 4\.0\. Its text is not included in this build\.$/);
    assert.match(descriptions[4], /^Buɗaɗɗen Littafi Mai Tsarki, Sabon Rai Don Kowa · © 2020 Biblica, Inc\. · CC BY-SA 4\.0\. Adapted: .*renumbered.*English/);
    assert.match(descriptions[5], /^Bíbélì Mímọ́ ní Èdè Yorùbá Òde-Òní · © 2009, 2017 Biblica, Inc\. · CC BY-SA 4\.0\. Its text is not included in this build\.$/);
    assert.equal(descriptions[6], "Louis Segond 1910 · Public Domain.");
    const paragraphs = await card.locator("p").allTextContents();
    assert.ok(paragraphs.some((line) => line.includes("Original work available for free") && line.includes("Bible text is supplied under Creative Commons Attribution–ShareAlike 4.0 (")));
    assert.ok(paragraphs.includes("Audio uses the espeak-ng voices installed for the selected language. If a matching voice is unavailable, you will be prompted rather than hearing an incorrect English voice."));
    assert.equal(await card.locator("p strong").allTextContents().then((list) => list.join(" ")), "www.biblica.com open.bible");
    await close();
  });
});

describe("builds that hold other editions", () => {
  test("the picker and the Settings page count and list what each build holds", async () => {
    const builds = [
      [["ibo", "hau", "yor", "fra"], "Three editions available without internet.", "KJV · WEB · ASV"],
      [["web", "asv", "ibo", "hau", "yor", "fra"], "One edition available without internet.", "KJV"],
    ];
    for (const [without, count, list] of builds) {
      const other = await setUp(undefined, { without });
      try {
        const { page, close } = await openPage(other);
        const marked = page.locator("#translation option", { hasText: "(not installed)" });
        await marked.first().waitFor({ state: "attached" });
        assert.deepEqual(await marked.evaluateAll((options) => options.map((option) => option.value)), without);
        await page.locator("#navigation [data-page='settings']").click();
        assert.equal(await page.locator(".panel-gap .muted").first().textContent(), list, without.join());
        assert.ok((await page.locator(".translation-credits p.muted").first().textContent()).startsWith(count + " "), without.join());
        await close();
      } finally {
        await other.close();
      }
    }
  });
});
