// The desktop update module: My Target Read (document member, Home card, reader toggle, page),
// the Reviews page against the real host's launcher, and the toolbar's Read button.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test, setUp, openWith, storedOnce, text } from "./harness.js";

// A desktop whose only https handler, when given one, records the addresses it is asked to open.
function desktop(withBrowser) {
  return async (home) => {
    const system = await mkdtemp(join(tmpdir(), "lectorna-system-"));
    const env = { XDG_DATA_DIRS: system, XDG_CONFIG_DIRS: system };
    if (!withBrowser) return env;
    const browser = join(home, "fake-browser");
    await writeFile(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(home, "opened.txt")}'\n`);
    await chmod(browser, 0o755);
    await mkdir(join(home, "applications"), { recursive: true });
    await writeFile(join(home, "applications", "fake-browser.desktop"), `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`);
    await mkdir(join(home, "config"), { recursive: true });
    await writeFile(join(home, "config", "mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n");
    return env;
  };
}

let fixture; // the host opens the reviews page (204)
let refusing; // the host has no browser to open it with (500)
before(async () => {
  fixture = await setUp(undefined, { prepare: desktop(true) });
  refusing = await setUp(undefined, { prepare: desktop(false) });
});
after(async () => {
  await fixture.close();
  await refusing.close();
});

const productAddress = "https://www.orvane.com/apps/lectorna/";
const clipboardAccess = { permissions: ["clipboard-read", "clipboard-write"] };

describe("My Target Read", () => {
  test("a stored list keeps each catalogue chapter once, in its order; anything else loads empty", async () => {
    const cases = [
      [["GEN:1", "GEN:1", "XYZ:1", "GEN:51", "EXO:2"], ["GEN:1", "EXO:2"]],
      [["REV:22", 7, "gen:1", "GEN:01", "JHN:3"], ["REV:22", "JHN:3"]],
      ["GEN:1", []],
      [{ "GEN:1": true }, []],
      [undefined, []],
    ];
    for (const [stored, expected] of cases) {
      const { page, close } = await openWith(fixture, { targetRead: stored });
      assert.deepEqual(await page.evaluate(() => state.targetRead), expected, JSON.stringify(stored));
      await close();
    }
  });

  test("the Home card and the target page count the chapters and give the share with one decimal", async () => {
    const { page, close } = await openWith(fixture, {});
    const cases = [
      ["none", "0 of 1,189 chapters", "0 chapters", "0.0%"],
      ["one", "1 of 1,189 chapters", "1 chapter", "0.1%"],
      ["all", "1,189 of 1,189 chapters", "1,189 chapters", "100.0%"],
    ];
    for (const [name, cardLine, heading, share] of cases) {
      await page.evaluate(async (count) => {
        const all = chapters.map((item) => chapterKey(item.book, item.chapter));
        state.targetRead = count === "none" ? [] : count === "one" ? ["JHN:3"] : all;
        await gotoPage("home");
      }, name);
      const card = page.locator(".grid-two > .card").last();
      await card.locator("h2", { hasText: "My Target Read" }).waitFor();
      // Added after the verse of the day has loaded, as the last card of the grid.
      assert.notEqual(await text(page, "#daily-quote"), "Loading…", name);
      assert.equal(await card.locator(".eyebrow").textContent(), "Your personal target");
      assert.equal(await card.locator("p:has(strong)").textContent(), cardLine, name);
      assert.equal(await card.locator("p:has(strong) strong").textContent(), cardLine.split(" ")[0]);
      assert.deepEqual(await card.locator("progress").evaluate((bar) => [bar.value, bar.max]), [Number(cardLine.split(" ")[0].replace(",", "")), 1189]);

      await card.getByRole("button", { name: "View my target" }).click();
      await page.locator("#content h1", { hasText: "My Target Read" }).waitFor();
      assert.equal(await page.locator("#navigation [aria-current='page']").getAttribute("data-page"), "target");
      assert.equal(await text(page, ".grid-two .card h2"), heading, name);
      assert.equal(await text(page, ".grid-two .card .muted"), `${share} of the Bible marked for your personal target`, name);
    }
    await close();
  });

  test("the page lists the 16 newest of 17, newest first; Remove renders it again without that chapter", async () => {
    const keys = Array.from({ length: 17 }, (_, index) => `PSA:${index + 1}`);
    const { page, close } = await openWith(fixture, { targetRead: keys });
    await page.locator("#navigation [data-page='target']").click();
    const rows = page.locator(".chapter-list .chapter-item");
    await rows.first().waitFor();
    assert.equal(await text(page, ".grid-two .card h2"), "17 chapters");
    const labels = await rows.locator("[data-action='target-open']").allTextContents();
    assert.deepEqual(labels, Array.from({ length: 16 }, (_, index) => `Psalms ${17 - index}`));

    await rows.filter({ hasText: "Psalms 17" }).getByRole("button", { name: "Remove" }).click();
    await page.locator(".grid-two .card h2", { hasText: "16 chapters" }).waitFor();
    assert.equal(await rows.count(), 16);
    assert.equal(await rows.first().locator("[data-action='target-open']").textContent(), "Psalms 16");
    const stored = await storedOnce(fixture, (document) => document.targetRead.length === 16);
    assert.deepEqual(stored.targetRead, keys.slice(0, 16));

    await page.evaluate(() => (state.translation = "web"));
    await rows.first().locator("[data-action='target-open']").click();
    await page.locator("#content h1", { hasText: "Psalms 16" }).waitFor();
    assert.deepEqual(await page.evaluate(() => [state.position, state.translation]), [{ book: "PSA", chapter: 16, verse: 0 }, "web"]);
    await close();
  });

  test("Remove pressed by keyboard leaves the focus on the row that takes its place", async () => {
    const { page, close } = await openWith(fixture, { targetRead: ["PSA:1", "PSA:2", "PSA:3"] });
    await page.locator("#navigation [data-page='target']").click();
    const remove = (label) => page.locator(".chapter-item", { hasText: label }).getByRole("button", { name: "Remove" });
    await remove("Psalms 2").focus();
    for (const [count, focused] of [["2 chapters", "Psalms 1"], ["1 chapter", "Psalms 3"], ["0 chapters", null]]) {
      await page.keyboard.press("Enter");
      await page.locator(".grid-two .card h2", { hasText: count }).waitFor();
      const active = await page.evaluate(() => [document.activeElement.dataset.action, document.activeElement.closest(".chapter-item")?.querySelector("[data-action='target-open']").textContent]);
      assert.deepEqual(active, focused ? ["target-remove", focused] : ["resume", undefined], count);
    }
    await close();
  });

  test("an empty list says how to start", async () => {
    const { page, close } = await openWith(fixture, {});
    await page.locator("#navigation [data-page='target']").click();
    await page.locator("#content .card", { hasText: "Recently added chapters" }).locator(".muted", { hasText: "No personal chapters marked yet. Start with the Bible reader." }).waitFor();
    await close();
  });

  test("the reader's toggle changes only its own label, neither rendering nor scrolling, and is stored", async () => {
    const { page, close } = await openWith(fixture, { position: { book: "PSA", chapter: 119, verse: 100 } });
    await page.locator("#quick-resume").click();
    await page.locator("#verse-100.focused").waitFor();
    const toggle = page.locator(".reader-meta > #target-read-control:last-child [data-action='target-toggle']");
    assert.equal(await toggle.textContent(), "Add to My Target Read");
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");
    await page.waitForFunction(() => scrollY > 0);
    const before = await page.evaluate(() => [renderID, scrollY]);

    // Clicked where it is, so that only the page could scroll.
    await toggle.dispatchEvent("click");
    await page.locator("[data-action='target-toggle']", { hasText: "In my target ✓" }).waitFor();
    assert.equal(await toggle.getAttribute("aria-pressed"), "true");
    assert.deepEqual(await page.evaluate(() => [renderID, scrollY]), before);
    assert.deepEqual((await storedOnce(fixture, (document) => document.targetRead.length === 1)).targetRead, ["PSA:119"]);

    await toggle.dispatchEvent("click");
    await page.locator("[data-action='target-toggle']", { hasText: "Add to My Target Read" }).waitFor();
    assert.deepEqual((await storedOnce(fixture, (document) => document.targetRead.length === 0)).targetRead, []);
    await close();
  });
  test("the toggle sits with the read mark at the row's right end", async () => {
    for (const width of [1160, 960]) {
      const { page, close } = await openWith(fixture, { position: { book: "JHN", chapter: 3, verse: 0 } }, { viewport: { width, height: 810 } });
      await page.locator("#quick-resume").click();
      await page.locator("#target-read-control").waitFor();
      const [row, mark, toggle] = await page.evaluate(() =>
        [".reader-meta", "#reader-completion", "#target-read-control"].map((selector) => {
          const box = document.querySelector(selector).getBoundingClientRect();
          return { top: box.top, left: box.left, right: box.right };
        }),
      );
      assert.equal(toggle.right, row.right, `${width}: the toggle ends the row`);
      assert.equal(mark.top, toggle.top, `${width}: on one line`);
      assert.equal(toggle.left - mark.right, 8, `${width}: one gap apart`);
      await close();
    }
  });
});

describe("Reviews", () => {
  async function reviewsPage(on) {
    const session = await openWith(on, {}, clipboardAccess);
    await session.page.locator("#navigation [data-page='reviews']").click();
    await session.page.locator("#content h1", { hasText: "Reviews & ratings" }).waitFor();
    return session;
  }

  test("the page, and a host that opens the reviews page in the browser: nothing more happens", async () => {
    const { page, close } = await reviewsPage(fixture);
    assert.equal(await text(page, ".section-head p"), "Help us improve Lectorna.");
    assert.equal(await page.getByRole("img", { name: "Five-star rating scale" }).textContent(), "★★★★★");
    assert.equal(await text(page, ".card:last-child .muted"), "The page is on www.orvane.com. Reviews are published only after approval.");
    await page.evaluate(() => navigator.clipboard.writeText("untouched"));

    await page.getByRole("button", { name: "Read and write a review" }).click();
    const opened = join(fixture.home, "opened.txt");
    for (let tries = 0; !existsSync(opened) && tries < 50; tries += 1) await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(await readFile(opened, "utf8"), `${productAddress}#reviews\n`);
    assert.equal(await page.locator("#notice").isHidden(), true);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "untouched");
    await close();
  });

  test("a host that cannot open it: the address is copied and the notice says so", async () => {
    const { page, close } = await reviewsPage(refusing);
    const answer = page.waitForResponse("**/api/open-review-site");
    await page.getByRole("button", { name: "Read and write a review" }).click();
    assert.equal((await answer).status(), 500);
    await page.locator("#notice", { hasText: "Review link copied. Open it in your browser." }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `${productAddress}#reviews`);
    await close();
  });

  test("with neither the host nor the clipboard, the clipboard's message is shown", async () => {
    const { page, close } = await reviewsPage(refusing);
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error("denied"));
      document.execCommand = () => false;
    });
    await page.getByRole("button", { name: "Read and write a review" }).click();
    await page.locator("#notice", { hasText: "The clipboard could not be accessed." }).waitFor();
    await close();
  });
});

describe("the toolbar's Read button", () => {
  test("sits just before the translation picker and resumes reading, or opens Genesis 1", async () => {
    const { page, close } = await openWith(fixture, {});
    const button = page.locator(".toolbar #quick-resume.button.toolbar-read[data-action='resume']");
    assert.equal(await button.textContent(), " Read");
    assert.equal(await button.locator("svg.icon").count(), 1);
    assert.equal(await page.locator("#quick-resume + .toolbar-translation #translation").count(), 1);
    await button.click();
    await page.locator("#content h1", { hasText: "Genesis 1" }).waitFor();

    await page.evaluate(() => openChapter("JHN", 3, 16));
    await page.locator("#navigation [data-page='settings']").click();
    await page.locator("#settings-form").waitFor();
    await button.click();
    await page.locator("#verse-16.focused").waitFor();
    await close();
  });
});
