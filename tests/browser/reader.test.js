// The book list, the chapter cache, opening places and the reader page.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { test, setUp, storedState, openWith } from "./harness.js";

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

const heading = (page) => page.locator("#content h1").textContent();

async function openPlace(page, book, chapter, verse = 0) {
  await page.evaluate(([b, c, v]) => openChapter(b, c, v), [book, chapter, verse]);
  await page.locator(".chapter-text").waitFor();
}

// Counts chapter requests by their query, optionally answering some of them itself.
function countChapters(page, answer) {
  const counts = new Map();
  return page
    .route("**/api/chapter?*", async (route) => {
      const url = new URL(route.request().url());
      const key = `${url.searchParams.get("translation")}:${url.searchParams.get("book")}:${url.searchParams.get("chapter")}`;
      counts.set(key, (counts.get(key) || 0) + 1);
      if (answer && (await answer(route, key, counts.get(key)))) return;
      await route.continue();
    })
    .then(() => counts);
}

describe("book list", () => {
  test("lists both testaments in catalogue order and opens a book at its first chapter", async () => {
    const { page, close } = await openWith(fixture, {});
    await page.locator("#navigation button[aria-label='Bible']").click();
    assert.equal(await heading(page), "Bible");
    assert.equal(await page.locator(".section-head p").textContent(), "Choose a book or enter a reference in the search box.");
    const sections = await page.locator("#content section").evaluateAll((list) =>
      list.map((section) => [section.querySelector("h2").textContent, section.querySelectorAll(".book-link").length]),
    );
    assert.deepEqual(sections, [["Old Testament", 39], ["New Testament", 27]]);
    const genesis = page.locator(".book-link").first();
    assert.equal(await genesis.locator("span").first().textContent(), "Genesis");
    assert.equal(await genesis.locator(".book-count").getAttribute("aria-label"), "50 chapters");
    assert.equal(await page.locator(".book-link", { hasText: "Obadiah" }).locator(".book-count").getAttribute("aria-label"), "1 chapter");
    assert.equal(await page.locator(".book-link").last().locator("span").first().textContent(), "Revelation");

    await page.getByRole("button", { name: /^Obadiah/ }).click();
    await page.locator(".chapter-text").waitFor();
    assert.equal(await heading(page), "Obadiah 1");
    assert.equal(await page.locator(".verse.focused").count(), 0);
    assert.deepEqual(await page.evaluate(() => state.position), { book: "OBA", chapter: 1, verse: 0 });
    await close();
  });
});

describe("reader", () => {
  test("shows the chapter with its testament, jump row, size, read toggle and cleaned verse text", async () => {
    const { page, close } = await openWith(fixture, { marks: { "GEN:1:1": { bookmark: true, note: "<b>mine</b>" }, "GEN:1:2": { highlight: true } } });
    await page.getByRole("button", { name: "Open Genesis" }).click();
    await page.locator(".chapter-text").waitFor();
    assert.equal(await page.locator("#content .eyebrow").textContent(), "Old Testament");
    assert.equal(await page.locator(".chapter-text").getAttribute("aria-label"), "Genesis 1 scripture");
    assert.equal(await page.locator(".verse").count(), 31);
    assert.equal(await page.locator("#verse-1 .verse-mark").textContent(), "Bookmarked · Note");
    assert.equal(await page.locator("#verse-2").getAttribute("class"), "verse highlighted");
    assert.equal(await page.locator("#verse-3 .verse-mark").count(), 0);
    assert.equal(await page.locator("#jump-book").inputValue(), "GEN");
    assert.equal(await page.locator("#jump-chapter option").count(), 50);
    assert.equal(await page.locator("#jump-verse option").count(), 32);
    assert.equal(await page.locator("#jump-verse option").first().textContent(), "Verse");
    assert.equal(await page.locator("#reading-size").inputValue(), "21");
    const toggle = page.locator("#reader-completion button");
    assert.deepEqual([await toggle.textContent(), await toggle.getAttribute("aria-pressed")], ["Mark as read", "false"]);
    const texts = await page.locator(".chapter-text").textContent();
    assert.doesNotMatch(texts, /¶|\s{2}/);
    await close();
  });

  // Where a step starts, which button, and where it lands (null: the button is disabled).
  const steps = [
    [["GEN", 1], "Previous chapter", null],
    [["REV", 22], "Next chapter", null],
    [["MAL", 4], "Next chapter", "Matthew 1"],
    [["MAT", 1], "Previous chapter", "Malachi 4"],
    [["GEN", 50], "Next chapter", "Exodus 1"],
  ];
  test("previous and next chapter cross books and stop at both ends of the Bible", async () => {
    const { page, close } = await openWith(fixture, {});
    for (const [[book, chapter], name, lands] of steps) {
      await openPlace(page, book, chapter);
      const control = page.getByRole("button", { name });
      if (lands === null) {
        assert.equal(await control.isDisabled(), true, `${name} on ${book} ${chapter}`);
        continue;
      }
      assert.equal(await control.isDisabled(), false);
      await control.click();
      await page.waitForFunction((label) => document.querySelector("#content h1")?.textContent === label && document.querySelector(".chapter-text"), lands);
    }
    assert.equal(await page.locator("#content .eyebrow").textContent(), "Old Testament");
    await openPlace(page, "MAT", 1);
    assert.equal(await page.locator("#content .eyebrow").textContent(), "New Testament");
    await close();
  });

  test("a focused verse that is highlighted keeps its highlight beside the focus bar", async () => {
    const marks = { "JHN:3:16": { highlight: true }, "JHN:3:17": { highlight: true } };
    const { page, close } = await openWith(fixture, { marks });
    await openPlace(page, "JHN", 3, 16);
    const look = (id) => page.locator(id).evaluate((v) => [getComputedStyle(v).backgroundColor, getComputedStyle(v).boxShadow]);
    const [[focused, bar], [highlighted, none]] = [await look("#verse-16"), await look("#verse-17")];
    assert.equal(focused, highlighted);
    assert.notEqual(bar, none);
    await close();
  });

  test("opening a verse focuses it, selects it in the jump row and centres it", async () => {
    const { page, close } = await openWith(fixture, {});
    await openPlace(page, "PSA", 119, 105);
    assert.equal(await page.locator(".verse.focused").getAttribute("id"), "verse-105");
    assert.equal(await page.locator("#jump-verse").inputValue(), "105");
    // Centred in the window, the verse's top scroll margin (which keeps it clear of the toolbar) counted in.
    await page.waitForFunction(() => {
      const verse = document.querySelector("#verse-105");
      const box = verse.getBoundingClientRect();
      const margin = parseFloat(getComputedStyle(verse).scrollMarginTop);
      return scrollY > 0 && Math.abs(box.top - margin + (box.height + margin) / 2 - innerHeight / 2) < 2;
    });
    await close();
  });

  test("places the page cannot show never reach the host and leave the page as it was", async () => {
    const { page, close } = await openWith(fixture, {});
    const counts = await countChapters(page);
    const cases = [
      [["JHN", 3, 99, "kjv"], "That verse is unavailable in KJV."],
      [["JHN", 3, 99, "asv"], "That verse is unavailable in ASV."],
      [["JHN", 22, 0, "kjv"], "That chapter could not be found."],
      [["JHN", 0, 0, "kjv"], "That chapter could not be found."],
      [["XYZ", 1, 0, "kjv"], "That chapter could not be found."],
      [["JHN", 3, 0, "zzz"], "That chapter could not be found."],
    ];
    for (const [place, message] of cases) {
      await page.evaluate(() => (document.querySelector("#notice").textContent = ""));
      await page.evaluate((args) => openChapter(...args), place);
      assert.equal(await page.locator("#notice").textContent(), message);
      assert.equal(await page.locator(".hero").count(), 1);
    }
    assert.deepEqual([...counts.keys()], ["kjv:JHN:3", "asv:JHN:3"]);
    assert.equal(await page.evaluate(() => state.position), null);
    await close();
  });

  test("the jump row refills chapters and verses and opens the chosen verse", async () => {
    const { page, close } = await openWith(fixture, {});
    await openPlace(page, "GEN", 3, 4);
    await page.locator("#jump-book").selectOption("RUT");
    await page.waitForFunction(() => document.querySelectorAll("#jump-verse option").length > 1);
    assert.equal(await page.locator("#jump-chapter option").count(), 4);
    assert.equal(await page.locator("#jump-chapter").inputValue(), "1");
    assert.equal(await page.locator("#jump-verse option").count(), 23); // "Verse" and Ruth 1:1-22
    await page.locator("#jump-chapter").selectOption("4");
    await page.waitForFunction(() => document.querySelector("#jump-verse option:last-child").value === "22");
    await page.locator("#jump-verse").selectOption("13");
    await page.getByRole("button", { name: "Go", exact: true }).click();
    await page.locator("#verse-13.focused").waitFor();
    assert.equal(await heading(page), "Ruth 4");
    await close();
  });

  test("a slow verse list for an earlier choice does not fill the jump row of a later one", async () => {
    const { page, close } = await openWith(fixture, {});
    await openPlace(page, "GEN", 1);
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await countChapters(page, async (route, key) => {
      if (key !== "kjv:EXO:1") return false;
      await held;
      await route.continue();
      return true;
    });
    await page.locator("#jump-book").selectOption("EXO");
    await page.locator("#jump-book").selectOption("LEV");
    await page.waitForFunction(() => document.querySelectorAll("#jump-verse option").length === 18); // Leviticus 1 has 17 verses
    const arrived = page.waitForResponse((response) => response.url().includes("book=EXO"));
    release();
    await arrived;
    await page.evaluate(() => getChapter("EXO", 1));
    assert.equal(await page.locator("#jump-verse option").count(), 18);
    await close();
  });

  test("the text size changes the verses at once and is stored", async () => {
    const { page, close } = await openWith(fixture, {});
    await openPlace(page, "GEN", 1);
    await page.locator("#reading-size").selectOption("32");
    assert.equal(await page.locator("#verse-1").evaluate((verse) => getComputedStyle(verse).fontSize), "32px");
    await page.evaluate(() => savedWrites);
    assert.equal((await storedState(fixture.dataDir)).size, 32);
    await close();
  });

  test("the read toggle records today's date without redrawing the chapter, and undoes it", async () => {
    const { page, close } = await openWith(fixture, {}, { prepare: (p) => p.clock.setFixedTime(new Date("2025-06-30T23:50:00")) });
    await openPlace(page, "JHN", 3);
    await page.locator(".chapter-text").evaluate((article) => (article.dataset.probe = "kept"));
    await page.getByRole("button", { name: "Mark as read" }).click();
    const toggle = page.locator("#reader-completion button");
    assert.deepEqual([await toggle.textContent(), await toggle.getAttribute("aria-pressed")], ["Chapter read", "true"]);
    assert.equal(await page.locator(".chapter-text").getAttribute("data-probe"), "kept");
    await page.evaluate(() => savedWrites);
    let stored = await storedState(fixture.dataDir);
    assert.deepEqual([stored.read, stored.completionDates], [["JHN:3"], { "JHN:3": "2025-06-30" }]);

    await toggle.click();
    assert.deepEqual([await toggle.textContent(), await toggle.getAttribute("aria-pressed")], ["Mark as read", "false"]);
    await page.evaluate(() => savedWrites);
    stored = await storedState(fixture.dataDir);
    assert.deepEqual([stored.read, stored.completionDates], [[], {}]);
    await close();
  });

  test("a new translation keeps the focused verse when it has it and drops it when it does not", async () => {
    const { page, close } = await openWith(fixture, {});
    await openPlace(page, "JHN", 3, 16);
    await page.locator("#translation").selectOption("web");
    await page.waitForFunction(() => state.translation === "web" && document.querySelector("#verse-16.focused"));

    // An edition that lacks the verse: the same chapter answered without it.
    await page.route("**/api/chapter?*translation=asv*", async (route) => {
      const verses = await (await route.fetch()).json();
      await route.fulfill({ json: verses.filter((verse) => verse.number !== 16) });
    });
    await page.locator("#translation").selectOption("asv");
    await page.waitForFunction(() => state.translation === "asv" && !document.querySelector("#verse-16") && document.querySelector(".chapter-text"));
    assert.deepEqual(await page.evaluate(() => state.position), { book: "JHN", chapter: 3, verse: 0 });
    assert.equal(await page.locator(".verse.focused").count(), 0);
    await page.evaluate(() => savedWrites);
    assert.equal((await storedState(fixture.dataDir)).translation, "asv");
    await close();
  });
});

describe("chapter cache", () => {
  test("keeps 45 chapters, drops the first loaded at the 46th even if just used, and shares a pending request", async () => {
    const { page, close } = await openWith(fixture, {});
    const counts = await countChapters(page);
    await page.evaluate(async () => {
      await Promise.all([getChapter("GEN", 1), getChapter("GEN", 1)]);
      for (let chapter = 2; chapter <= 45; chapter += 1) await getChapter("GEN", chapter);
      await getChapter("GEN", 1);
      await getChapter("GEN", 46);
      await getChapter("GEN", 2);
      await getChapter("GEN", 1);
    });
    assert.equal(counts.get("kjv:GEN:1"), 2);
    assert.equal(counts.get("kjv:GEN:2"), 1);
    assert.equal(counts.get("kjv:GEN:46"), 1);
    assert.equal(await page.evaluate(() => chapterCache.size), 45);
    await close();
  });

  test("a chapter that failed is asked for again and the failure shows the host's message", async () => {
    const { page, close } = await openWith(fixture, {});
    const counts = await countChapters(page, async (route, key, count) => {
      if (key !== "kjv:GEN:2" || count > 1) return false;
      await route.fulfill({ status: 404, contentType: "text/plain", body: "Chapter not found\n" });
      return true;
    });
    await openPlace(page, "GEN", 1);
    await page.getByRole("button", { name: "Next chapter" }).click();
    await page.locator("#content .error[role='alert']", { hasText: "Chapter not found" }).waitFor();
    assert.equal(await page.locator("#content .error").textContent(), "Chapter not found");

    await page.locator("#navigation button[aria-label='Bible']").click();
    await page.getByRole("button", { name: /^Genesis/ }).click();
    await page.locator(".chapter-text").waitFor();
    await page.getByRole("button", { name: "Next chapter" }).click();
    await page.waitForFunction(() => document.querySelector("#content h1")?.textContent === "Genesis 2" && document.querySelector(".chapter-text"));
    assert.equal(counts.get("kjv:GEN:2"), 2);
    await close();
  });

  test("a slow chapter does not replace the page the user moved to meanwhile", async () => {
    const { page, close } = await openWith(fixture, {});
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await countChapters(page, async (route, key) => {
      if (key !== "kjv:ISA:53") return false;
      await held;
      await route.continue();
      return true;
    });
    await page.evaluate(() => {
      openChapter("ISA", 53); // not awaited: its render waits for the held chapter
    });
    await page.locator("#content .loading", { hasText: "Opening Isaiah 53…" }).waitFor();
    await page.locator("#navigation button[aria-label='Bible']").click();
    await page.locator(".book-links").first().waitFor();
    const arrived = page.waitForResponse((response) => response.url().includes("book=ISA"));
    release();
    await arrived;
    await page.evaluate(() => getChapter("ISA", 53));
    assert.equal(await heading(page), "Bible");
    assert.equal(await page.locator(".chapter-text").count(), 0);
    assert.equal(await page.locator("#navigation [aria-current='page']").getAttribute("data-page"), "books");
    await close();
  });
});
