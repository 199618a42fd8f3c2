// The toolbar box: references that open a place, everything else searched as text, and the search page.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { test, setUp, openWith, text } from "./harness.js";

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());


async function submit(page, typed) {
  await page.fill("#search-input", typed);
  await page.press("#search-input", "Enter");
}

// Waits for the search page of `typed` and returns its subtitle.
async function searched(page, typed) {
  await page.locator("#content p.muted", { hasText: `“${typed}”` }).waitFor();
  assert.equal(await text(page, "#content h1"), "Search results");
  return text(page, "#content .section-head p");
}

describe("reference box", () => {
  // [typed, what happens]: a place opened (heading, focused verses: one, a range or 0), "search", or a notice.
  const cases = [
    ["John 3:16", "John 3", 16],
    ["jn 3.16", "John 3", 16],
    ["jn 3 16", "John 3", 16],
    ["John 3 16", "John 3", 16],
    ["John3.16", "John 3", 16],
    ["john3:16", "John 3", 16],
    ["john  3 :  16", "John 3", 16],
    ["John 003:016", "John 3", 16],
    ["John 3:16-18", "John 3", [16, 17, 18]],
    ["John 3:16–18", "John 3", [16, 17, 18]],
    ["John 3:35 - 40", "John 3", [35, 36]],
    ["1 John 2", "1 John 2", 0],
    ["jn1 2", "1 John 2", 0],
    ["1jn 2", "1 John 2", 0],
    ["1\u2028John 2", "1 John 2", 0],
    ["I Corinthians 13", "1 Corinthians 13", 0],
    ["1st Corinthians 13", "1 Corinthians 13", 0],
    ["II Kings 2", "2 Kings 2", 0],
    ["Second Kings 2:11", "2 Kings 2", 11],
    ["First John 4:8", "1 John 4", 8],
    ["III John 4", "3 John 1", 4],
    ["Isaiah 53", "Isaiah 53", 0],
    ["Ps 23", "Psalms 23", 0],
    ["Ps 119:105", "Psalms 119", 105],
    ["Psalm 119:105", "Psalms 119", 105],
    ["Song of Songs 2", "Song of Solomon 2", 0],
    ["Song 2", "Song of Solomon 2", 0],
    ["Rev. 21:4", "Revelation 21", 4],
    ["Phil 4:13", "Philippians 4", 13],
    ["Romans", "Romans 1", 0],
    ["1 John", "1 John 1", 0],
    ["Jude 3", "Jude 1", 3],
    ["Philemon 4", "Philemon 1", 4],
    ["Obadiah 3", "Obadiah 1", 3],
    ["Jude 1:5", "Jude 1", 5],
    ["Phm 1", "Philemon 1", 1],
    ["Re 1", "Revelation 1", 0],
    ["Ob 1", "Obadiah 1", 1],
    ["1 Cor 13:4", "1 Corinthians 13", 4],
    ["ge 1", "Genesis 1", 0],
    ["judg 1", "Judges 1", 0],
    ["eze 1", "Ezekiel 1", 0],
    ["jud 1", "Jude 1", 1],
    ["John 3:0", "John 3", 0],
    ["Jo 1", "search"],
    ["Phi 4", "search"],
    ["Mt 5", "search"],
    ["Ez 1", "search"],
    ["J 1", "search"],
    ["Genesis 1:1:1", "search"],
    ["Psalm 1191", "search"],
    ["3", "search"],
    ["love", "search"],
    ["son", "search"],
    ["John 0", { notice: "John has 21 chapters." }],
    ["John 22", { notice: "John has 21 chapters." }],
    ["John 30", { notice: "John has 21 chapters." }],
    ["Jude 2:1", { notice: "Jude has 1 chapter." }],
    ["John 3:99", { notice: "John 3 has 36 verses." }],
    ["Ps 119:177", { notice: "Psalms 119 has 176 verses." }],
  ];

  test("opens a place for a reference as people type it and searches any other text", async () => {
    const { page, close } = await openWith(fixture, {});
    for (const [typed, heading, verse] of cases) {
      await page.locator(".brand").click();
      await page.locator(".hero").waitFor();
      await page.evaluate(() => (document.querySelector("#notice").textContent = ""));
      await submit(page, typed);
      if (heading === "search") {
        await searched(page, typed);
      } else if (typeof heading === "object") {
        await page.locator("#notice", { hasText: heading.notice }).waitFor();
        assert.equal(await text(page, "#notice"), heading.notice, typed);
        assert.equal(await page.locator(".hero").count(), 1, `${typed} left the home page`);
      } else {
        // The reader's own heading: the home banner's shows the last place, which may be the same.
        await page.locator("#content .section-head h1", { hasText: new RegExp(`^${heading}$`) }).waitFor();
        const focused = await page.locator(".verse.focused").evaluateAll((list) => list.map((element) => element.id));
        const expected = Array.isArray(verse) ? verse : verse ? [verse] : [];
        assert.deepEqual(focused, expected.map((number) => `verse-${number}`), typed);
      }
      assert.equal(await page.inputValue("#search-input"), typed, "the box keeps its text");
    }
    await close();
  });

  test("a marked range lasts until the next place is opened", async () => {
    const { page, close } = await openWith(fixture, {});
    await submit(page, "John 3:16-18");
    await page.locator("#verse-18.focused").waitFor();
    await page.locator("[data-action='chapter-step'][data-direction='1']").click();
    await page.locator("#content h1", { hasText: /^John 4$/ }).waitFor();
    await submit(page, "John 3:17");
    await page.locator("#verse-17.focused").waitFor();
    assert.deepEqual(await page.locator(".verse.focused").evaluateAll((list) => list.map((element) => element.id)), ["verse-17"]);
    await close();
  });

  test("a box holding only white space does nothing", async () => {
    const { page, close } = await openWith(fixture, {});
    const searches = [];
    page.on("request", (request) => request.url().includes("/api/search") && searches.push(request.url()));
    await submit(page, "   ");
    // A search started by the blank box would have been sent before this place opens.
    await submit(page, "John 3");
    await page.locator("#content h1", { hasText: "John 3" }).waitFor();
    assert.deepEqual(searches, []);
    await close();
  });
});

describe("search page", () => {
  test("the subtitle counts the matches and says when only the first 150 are shown", async () => {
    const { page, close } = await openWith(fixture, {});
    await submit(page, "Jesus wept");
    assert.equal(await searched(page, "Jesus wept"), "1 matching verse in KJV");
    const row = page.locator(".results .result");
    assert.equal(await row.count(), 1);
    assert.equal(await text(page, ".result-link strong"), "John 11:35 · KJV");
    assert.equal(await text(page, ".result-link span"), "Jesus wept.");
    assert.equal(await page.locator(".result [data-action='listen-result']").getAttribute("data-translation"), "kjv");

    await submit(page, "qqxyzzy");
    assert.equal(await searched(page, "qqxyzzy"), "No verses found in KJV.");
    assert.equal(await row.count(), 0);

    await submit(page, "lord");
    const subtitle = await searched(page, "lord");
    const match = /^([\d,]+) matching verses in KJV · first 150 shown$/.exec(subtitle);
    assert.ok(match, subtitle);
    assert.ok(Number(match[1].replaceAll(",", "")) > 1000 && match[1].includes(","), "the total is grouped");
    assert.equal(await row.count(), 150);
    await close();
  });

  test("changing the translation searches again in it, and a row opens its verse", async () => {
    const { page, close } = await openWith(fixture, {});
    await submit(page, "Jesus wept");
    await searched(page, "Jesus wept");
    await page.selectOption("#translation", "web");
    await page.locator("#content .section-head p", { hasText: "in WEB" }).waitFor();
    assert.equal(await text(page, "#content .section-head p"), "1 matching verse in WEB");
    assert.equal(await text(page, ".result-link strong"), "John 11:35 · WEB");

    await page.locator(".result-link").click();
    await page.locator("#content h1", { hasText: "John 11" }).waitFor();
    assert.equal(await page.getAttribute(".verse.focused", "id"), "verse-35");
    assert.equal(await page.inputValue("#translation"), "web");
    await close();
  });

  test("a query the host refuses ends as the error paragraph", async () => {
    const { page, close } = await openWith(fixture, {});
    // 81 euro signs fit the box but are 243 bytes, over the host's limit.
    await submit(page, "€".repeat(81));
    await page.locator("#content .error[role='alert']").waitFor();
    assert.equal(await text(page, "#content .error"), "Choose a translation and enter a search term");
    await close();
  });

  test("the query is shown as text, not markup", async () => {
    const { page, close } = await openWith(fixture, {});
    await submit(page, "<b>x</b>");
    await searched(page, "<b>x</b>");
    assert.equal(await page.locator("#content b").count(), 0);
    await close();
  });
});

// WCAG contrast of two computed "rgb(r, g, b)" colours.
function contrast(first, second) {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map((part) => {
      const value = Number(part) / 255;
      return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

const markTexts = (row) => row.locator("mark").allTextContents();

describe("marked matches and all words", () => {
  test("a word that no verse holds says so once", async () => {
    const { page, close } = await openWith(fixture, {});
    for (const [typed, code] of [["zzxxqq", "KJV"], ["qqzz xxyy", "KJV"]]) {
      await submit(page, typed);
      assert.equal(await searched(page, typed), `No verses found in ${code}.`);
      assert.equal((await page.locator("#content").innerText()).match(/no verse/gi).length, 1, typed);
      assert.equal(await page.locator("#content .results .result").count(), 0);
    }
    await close();
  });

  test("a phrase that no verse holds offers the all-words search, which marks every word", async () => {
    const { page, close } = await openWith(fixture, {});
    const searches = [];
    page.on("request", (request) => request.url().includes("/api/search") && searches.push(new URL(request.url())));
    await submit(page, "Faith hope  charity");
    assert.equal(await searched(page, "Faith hope  charity"), "No verses found in KJV.");
    assert.equal((await page.locator("#content").innerText()).match(/no verse/gi).length, 1, "nothing found is said once");
    assert.equal(await page.locator(".search-empty [data-action='search-all']").count(), 1);
    assert.equal(await page.locator(".search-other").count(), 0);
    await page.getByRole("button", { name: "Find verses with all these words" }).click();
    await page.locator("#content .section-head p", { hasText: "with all these words" }).waitFor();
    const subtitle = await text(page, "#content .section-head p");
    const count = /^(\d+) verses? with all these words in KJV$/.exec(subtitle);
    assert.ok(count, subtitle);
    assert.equal(searches.at(-1).searchParams.get("mode"), "all");
    const rows = page.locator(".results .result");
    assert.equal(await rows.count(), Number(count[1]));
    for (let i = 0; i < Number(count[1]); i += 1) {
      const marks = (await markTexts(rows.nth(i))).map((mark) => mark.toLowerCase());
      for (const word of ["faith", "hope", "charity"]) assert.ok(marks.includes(word), `${marks} lacks ${word}`);
      assert.ok(marks.every((mark) => ["faith", "hope", "charity"].includes(mark)), String(marks));
    }
    assert.equal(await page.locator(".search-empty, .search-other").count(), 0, "no second offer once words are searched");

    await page.selectOption("#translation", "web");
    await page.locator("#content .section-head p", { hasText: "in WEB" }).waitFor();
    assert.match(await text(page, "#content .section-head p"), /with all these words in WEB/, "a new translation keeps the mode");
    await submit(page, "faith hope charity");
    assert.equal(await searched(page, "faith hope charity"), "No verses found in WEB.", "a new search is a phrase again");
    await close();
  });

  test("found phrases are marked where they sit, and a quiet link searches the words instead", async () => {
    const { page, close } = await openWith(fixture, {});
    await submit(page, "LOVE one another");
    assert.match(await searched(page, "LOVE one another"), /^\d+ matching verses in KJV$/);
    const rows = page.locator(".results .result");
    for (let i = 0; i < (await rows.count()); i += 1) {
      const marks = await markTexts(rows.nth(i));
      assert.ok(marks.length >= 1, `row ${i} has no mark`);
      for (const mark of marks) assert.equal(mark.toLowerCase().replace(/\s+/g, " "), "love one another");
    }
    const link = page.getByRole("button", { name: "Search for all these words instead" });
    await link.click();
    await page.locator("#content .section-head p", { hasText: "with all these words" }).waitFor();

    await submit(page, "god said");
    await searched(page, "god said");
    // A verse that opens a paragraph: the pilcrow is not shown, and the match after it is marked.
    const shown = await page.locator(".results .result-link > span").evaluateAll((spans) =>
      spans.map((span) => ({ text: span.textContent, first: span.firstElementChild?.textContent })),
    );
    assert.ok(shown.every((row) => !row.text.includes("¶")));
    assert.ok(shown.some((row) => row.text.startsWith("And God said") && row.first === "God said"), "a match after a pilcrow");

    await submit(page, "lord");
    await searched(page, "lord");
    assert.equal(await page.locator(".search-empty, .search-other").count(), 0, "one word has no other search");
    await close();
  });

  // The host's real texts hold no line breaks or markup, so these rows come from a stand-in answer.
  const answer = (hits) => async (page) => {
    await page.route("**/api/search?*", (route) =>
      route.fulfill({ json: { hits: hits.map((text, i) => ({ book: "GEN", chapter: 1, number: i + 1, text })), total: hits.length } }),
    );
  };

  test("marks span line breaks, case and pilcrows, and every match in a verse", async () => {
    const hits = ["Love\none  ANOTHER, then love one\u00a0another.", "¶ Love one another ¶ love one ¶ another", "no match here"];
    const { page, close } = await openWith(fixture, {}, { prepare: answer(hits) });
    await submit(page, "love one another");
    await searched(page, "love one another");
    const rows = page.locator(".results .result");
    assert.deepEqual(await markTexts(rows.nth(0)), ["Love\none  ANOTHER", "love one\u00a0another"]);
    assert.deepEqual(await markTexts(rows.nth(1)), ["Love one another", "love one another"]);
    assert.equal(await text(page, ".result:nth-child(2) .result-link span"), "Love one another love one another");
    assert.deepEqual(await markTexts(rows.nth(2)), []);
    await close();
  });

  test("marked rows escape the verse and the query", async () => {
    const hits = ['say "love" & "LOVE" to <b>all</b> <i>x</i>', "Hope & <hope>"];
    const { page, close } = await openWith(fixture, {}, { prepare: answer(hits) });
    await submit(page, "<i>x");
    await searched(page, "<i>x");
    const first = page.locator(".result").nth(0);
    assert.deepEqual(await markTexts(first), ["<i>x"]);
    assert.equal(await first.locator(".result-link span").textContent(), hits[0]);
    assert.equal(await page.locator("#content b, #content i, #content hope").count(), 0);

    await submit(page, 'love" & "LOVE');
    await searched(page, 'love" & "LOVE');
    assert.deepEqual(await markTexts(first), ['love" & "LOVE']);
    await page.getByRole("button", { name: "Search for all these words instead" }).click();
    await page.locator("#content .section-head p", { hasText: "with all these words" }).waitFor();
    assert.deepEqual(await markTexts(first), ['"love"', "&", '"LOVE"']);
    assert.deepEqual(await markTexts(page.locator(".result").nth(1)), ["&"]);
    assert.equal(await page.locator("#content hope").count(), 0);
    await close();
  });

  for (const colorScheme of ["light", "dark"]) {
    test(`the mark keeps its text readable in the ${colorScheme} theme`, async () => {
      const { page, close } = await openWith(fixture, {}, { colorScheme });
      await submit(page, "Jesus wept");
      await searched(page, "Jesus wept");
      const colours = await page.locator(".result mark").first().evaluate((mark) => {
        const style = getComputedStyle(mark);
        return [style.color, style.backgroundColor];
      });
      assert.ok(contrast(...colours) >= 4.5, `${colours} has contrast ${contrast(...colours)}`);
      await close();
    });
  }
});
