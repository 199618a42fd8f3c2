// The toolbar box: references that open a place, everything else searched as text, and the search page.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { test, setUp, openWith, text, storedOnce } from "./harness.js";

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
  test("the subtitle counts the matches and says how many of them are shown", async () => {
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
    const match = /^Showing 150 of ([\d,]+) verses for lord in KJV$/.exec(subtitle);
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

describe("paging, scope and whole words", () => {
  // The host's own answer, for what the page is to show.
  const hostSearch = (page, parameters) => page.evaluate(async (query) => (await fetch("api/search?" + new URLSearchParams(query))).json(), parameters);
  const rowLabels = (page) => page.locator(".results .result-link strong").allTextContents();
  const subtitle = (page) => text(page, "#content .section-head p");

  test("Show more results appends the next 150 until every match is shown, and the focus goes to the first new one", async () => {
    const { page, close } = await openWith(fixture, {});
    const all = [];
    for (let offset = 0; ; offset += 150) {
      const answer = await hostSearch(page, { q: "love", translation: "kjv", offset });
      all.push(...answer.hits.map((hit) => `${hit.book} ${hit.chapter}:${hit.number}`));
      if (answer.hits.length < 150) break;
    }
    assert.equal(all.length, 546);
    const expected = await page.evaluate((keys) => keys.map((key) => {
      const [book, place] = key.split(" ");
      return `${labelFor(book, ...place.split(":").map(Number))} · KJV`;
    }), all);

    await submit(page, "love");
    assert.equal(await searched(page, "love"), "Showing 150 of 546 verses for love in KJV");
    const more = page.getByRole("button", { name: "Show more results" });
    const rows = page.locator(".results .result");
    for (const [shown, byKeyboard] of [[300, false], [450, true], [546, false]]) {
      const before = await rows.count();
      if (byKeyboard) {
        await more.focus();
        await page.keyboard.press("Enter");
      } else {
        await more.click();
      }
      await page.locator("#content .section-head p", { hasText: `Showing ${shown} of 546` }).waitFor();
      assert.equal(await subtitle(page), `Showing ${shown} of 546 verses for love in KJV`);
      assert.equal(await rows.count(), shown);
      const focused = await page.evaluate(() => {
        const row = document.activeElement.closest(".result");
        return [document.activeElement.className, [...row.parentElement.children].indexOf(row)];
      });
      assert.deepEqual(focused, ["result-link", before], `the first new row has the focus after ${shown}`);
    }
    assert.deepEqual(await rowLabels(page), expected, "every match once, in Bible order");
    assert.equal(await more.count(), 0, "no more to show");
    const marks = await page.locator(".results mark").allTextContents();
    assert.ok(marks.length >= 546 && marks.every((mark) => mark.toLowerCase() === "love"), "new rows are marked too");
    await close();
  });

  test("a page the host refuses is reported, and the button stays to try again", async () => {
    let refuse = true;
    const prepare = (page) =>
      page.route("**/api/search?*", (route) =>
        refuse && new URL(route.request().url()).searchParams.has("offset")
          ? route.fulfill({ status: 500, contentType: "text/plain", body: "Could not open this translation\n" })
          : route.continue(),
      );
    const { page, close } = await openWith(fixture, {}, { prepare });
    await submit(page, "love");
    await searched(page, "love");
    const more = page.getByRole("button", { name: "Show more results" });
    await more.click();
    await page.locator("#notice", { hasText: "Could not open this translation" }).waitFor();
    assert.equal(await page.locator(".results .result").count(), 150);
    assert.equal(await more.isEnabled(), true);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Show more results");
    refuse = false;
    await more.click();
    await page.locator("#content .section-head p", { hasText: "Showing 300 of 546" }).waitFor();
    await close();
  });

  test("the all-words search pages too, and a search with at most 150 matches has no more to show", async () => {
    const { page, close } = await openWith(fixture, {});
    const requests = [];
    page.on("request", (request) => request.url().includes("/api/search") && requests.push(new URL(request.url()).searchParams));
    await submit(page, "lord god");
    await searched(page, "lord god");
    await page.getByRole("button", { name: "Search for all these words instead" }).click();
    await page.locator("#content .section-head p", { hasText: "with all these words" }).waitFor();
    const { total } = await hostSearch(page, { q: "lord god", translation: "kjv", mode: "all" });
    const grouped = total.toLocaleString("en-US");
    assert.equal(await subtitle(page), `Showing 150 of ${grouped} verses with all these words in KJV`);
    await page.getByRole("button", { name: "Show more results" }).click();
    await page.locator("#content .section-head p", { hasText: "Showing 300" }).waitFor();
    assert.equal(await subtitle(page), `Showing 300 of ${grouped} verses with all these words in KJV`);
    await page.getByRole("button", { name: "Show more results" }).click();
    await page.locator("#content .section-head p", { hasText: "Showing 450" }).waitFor();
    const pages = requests.filter((parameters) => parameters.get("mode") === "all").map((parameters) => parameters.get("offset"));
    for (const offset of ["150", "300"]) assert.ok(pages.includes(offset), `${pages} lacks ${offset}`);

    await submit(page, "charity");
    assert.match(await searched(page, "charity"), /^\d+ matching verses in KJV$/);
    assert.equal(await page.getByRole("button", { name: "Show more results" }).count(), 0);
    await close();
  });

  test("the scope picker narrows the search, and the choice is kept for the next search and the next start", async () => {
    const { page, close } = await openWith(fixture, {});
    const requests = [];
    page.on("request", (request) => request.url().includes("/api/search") && requests.push(new URL(request.url()).searchParams));
    await submit(page, "love");
    await searched(page, "love");
    assert.equal(requests.at(-1).get("scope"), null, "All sends no scope");
    const options = await page.locator("#search-scope option").allTextContents();
    const bookNames = await page.evaluate(() => books.map((book) => book.name));
    assert.deepEqual(options, ["All", "Old Testament", "New Testament", "Gospels", "Paul's letters", ...bookNames]);
    assert.equal(await page.locator("#search-scope optgroup").getAttribute("label"), "One book");

    const cases = [
      ["nt", "New Testament", (book) => bookNames.indexOf(book) >= bookNames.indexOf("Matthew")],
      ["MAT-JHN", "Gospels", (book) => ["Matthew", "Mark", "Luke", "John"].includes(book)],
      ["ROM-PHM", "Paul's letters", (book) => bookNames.indexOf(book) >= bookNames.indexOf("Romans") && bookNames.indexOf(book) <= bookNames.indexOf("Philemon")],
      ["ot", "Old Testament", (book) => bookNames.indexOf(book) < bookNames.indexOf("Matthew")],
      ["PSA", "Psalms", (book) => book === "Psalms"],
    ];
    for (const [scope, label, inside] of cases) {
      const { total } = await hostSearch(page, { q: "love", translation: "kjv", scope });
      await page.selectOption("#search-scope", { label });
      await page.waitForFunction((value) => document.querySelector("#search-scope")?.value === value && document.querySelector(".results"), scope);
      await page.locator("#content .section-head p", { hasText: total > 150 ? `of ${total} verses` : `${total} matching` }).waitFor();
      assert.equal(requests.at(-1).get("scope"), scope);
      assert.equal(await page.evaluate(() => document.activeElement.id), "search-scope", "the picker keeps the focus");
      const labels = await rowLabels(page);
      assert.equal(labels.length, Math.min(total, 150));
      for (const row of labels) assert.ok(inside(row.replace(/ \d+:\d+ · KJV$/, "")), `${row} is outside ${label}`);
    }

    await submit(page, "faith");
    await searched(page, "faith");
    assert.equal(requests.at(-1).get("scope"), "PSA", "the next search keeps the part");
    const stored = await storedOnce(fixture, (document) => document.search && document.search.scope === "PSA");
    assert.deepEqual(stored.search, { scope: "PSA", wholeWords: false });
    await page.reload();
    // The reload comes back to the search it was showing, a page without a sidebar entry.
    await page.waitForFunction(() => state !== undefined && document.querySelector("#content .results"));
    await submit(page, "faith");
    await searched(page, "faith");
    assert.equal(await page.inputValue("#search-scope"), "PSA", "and so does the next start");
    await close();
  });

  test("the per-book counts add up to the total, and a click narrows the search to that book", async () => {
    const { page, close } = await openWith(fixture, {});
    await submit(page, "love");
    await searched(page, "love");
    const counts = page.locator(".book-totals .book-total");
    const shown = (await counts.allTextContents()).map((entry) => /^(.+) (\d+)$/.exec(entry).slice(1));
    const { books: perBook, total } = await hostSearch(page, { q: "love", translation: "kjv", counts: "books" });
    const names = await page.evaluate((ids) => ids.map((id) => bookById[id].name), perBook.map((entry) => entry.book));
    assert.deepEqual(shown, perBook.map((entry, i) => [names[i], String(entry.total)]));
    assert.equal(shown.reduce((sum, [, count]) => sum + Number(count), 0), total);

    await page.locator(".book-total", { hasText: /^1 John / }).click();
    await page.waitForFunction(() => document.querySelector("#search-scope")?.value === "1JN" && document.querySelector(".results"));
    const oneJohn = perBook.find((entry) => entry.book === "1JN").total;
    assert.equal(await subtitle(page), `${oneJohn} matching verses in KJV`);
    const labels = await rowLabels(page);
    assert.equal(labels.length, oneJohn);
    assert.ok(labels.every((label) => label.startsWith("1 John ")), String(labels));
    assert.equal(await counts.count(), 0, "a single book has no list to narrow");
    await page.selectOption("#search-scope", "all");
    await page.waitForFunction(() => document.querySelectorAll(".book-totals .book-total").length > 1);
    await close();
  });

  test("Whole words leaves out longer words, is kept, and marks only whole words", async () => {
    const { page, close } = await openWith(fixture, {});
    const requests = [];
    page.on("request", (request) => request.url().includes("/api/search") && requests.push(new URL(request.url()).searchParams));
    await submit(page, "love");
    await searched(page, "love");
    const toggle = page.getByRole("button", { name: "Whole words" });
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");
    await toggle.click();
    await page.waitForFunction(() => document.querySelector("#search-whole")?.getAttribute("aria-pressed") === "true" && document.querySelector(".results"));
    assert.equal(requests.at(-1).get("words"), "whole");
    assert.equal(await page.evaluate(() => document.activeElement.id), "search-whole", "the toggle keeps the focus");
    const { total } = await hostSearch(page, { q: "love", translation: "kjv", words: "whole" });
    assert.ok(total < 546);
    assert.equal(await subtitle(page), total > 150 ? `Showing 150 of ${total} verses for love in KJV` : `${total} matching verses in KJV`);
    const shownTexts = await page.locator(".results .result-link > span").allTextContents();
    for (const row of shownTexts) assert.match(row, /(^|[^\p{L}\p{M}\p{Nd}])love($|[^\p{L}\p{M}\p{Nd}])/iu);
    const marks = await page.locator(".results mark").evaluateAll((list) =>
      list.map((mark) => [mark.textContent, mark.previousSibling?.textContent.at(-1) ?? "", mark.nextSibling?.textContent[0] ?? ""]),
    );
    for (const [mark, before, after] of marks) {
      assert.equal(mark.toLowerCase(), "love");
      assert.ok(!/[\p{L}\p{Nd}]/u.test(before + after), `a mark inside a word: ${before}${mark}${after}`);
    }

    await submit(page, "faith hope charity");
    await searched(page, "faith hope charity");
    assert.equal(requests.at(-1).get("words"), "whole", "the next search keeps it");
    await page.reload();
    // The reload comes back to the search it was showing, a page without a sidebar entry.
    await page.waitForFunction(() => state !== undefined && document.querySelector("#content .results"));
    await submit(page, "Jesus wept");
    await searched(page, "Jesus wept");
    assert.equal(await page.getByRole("button", { name: "Whole words" }).getAttribute("aria-pressed"), "true", "and so does the next start");
    await page.getByRole("button", { name: "Whole words" }).click();
    await page.waitForFunction(() => document.querySelector("#search-whole")?.getAttribute("aria-pressed") === "false");
    assert.equal(requests.at(-1).get("words"), null);
    await close();
  });

  // The host's texts hold few such edges, so these rows come from a stand-in answer.
  const answer = (hits) => async (page) => {
    await page.route("**/api/search?*", (route) =>
      route.fulfill({ json: { hits: hits.map((text, i) => ({ book: "GEN", chapter: 1, number: i + 1, text })), total: hits.length } }),
    );
  };

  test("marks follow the whole-word rule in both modes: letters, marks and digits join a word, punctuation does not", async () => {
    const hits = ["Beloved, love; LOVE, clovenfooted love’s love2 lové love\u0301 ¶ love", "ἀγάπη love-feast 3love", "hope and faith, faithful hopes"];
    const { page, close } = await openWith(fixture, { search: { scope: "all", wholeWords: true } }, { prepare: answer(hits) });
    await submit(page, "love");
    await searched(page, "love");
    const rows = page.locator(".results .result");
    assert.deepEqual(await markTexts(rows.nth(0)), ["love", "LOVE", "love", "love"]);
    assert.deepEqual(await markTexts(rows.nth(1)), ["love"]);
    await submit(page, "faith hope");
    await searched(page, "faith hope");
    await page.getByRole("button", { name: "Search for all these words instead" }).click();
    await page.locator("#content .section-head p", { hasText: "with all these words" }).waitFor();
    assert.deepEqual(await markTexts(rows.nth(2)), ["hope", "faith"]);
    await close();
  });
});
