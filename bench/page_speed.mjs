// Speed of the page in headless Chromium against `lectorna --serve`: start of the page to the home
// page painted, Enter in the search box to the results painted, "Show more results" to the next
// rows painted, and a chapter step to the new chapter painted. Each interval runs between two performance marks set in the page; "painted" is
// the task right after the first frame rendered with the content in it.
// Run from tests/browser (for its playwright-core): node ../../bench/page_speed.mjs
import { dataHome, launchBrowser, startHost } from "../tests/browser/harness.js";
import { rm } from "node:fs/promises";

const runs = 15;

// Installed before any page script: marks "painted" once `ready()` holds after a change of the page.
function watchScript() {
  window.__paintedWhen = (ready, name) =>
    new Promise((resolve) => {
      const check = () => {
        if (!ready()) return false;
        observer.disconnect();
        requestAnimationFrame(() => {
          const after = new MessageChannel();
          after.port1.onmessage = () => {
            performance.mark(name);
            resolve();
          };
          after.port2.postMessage(0);
        });
        return true;
      };
      const observer = new MutationObserver(check);
      observer.observe(document, { childList: true, subtree: true, characterData: true });
      check();
    });
  window.__homePainted = window.__paintedWhen(() => document.querySelector("#content .hero"), "home-painted");
}

function summary(name, values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(
    `${name.padEnd(40)} median ${median.toFixed(1).padStart(6)} ms   min ${sorted[0].toFixed(1).padStart(6)}   max ${sorted.at(-1).toFixed(1).padStart(6)}   (${values.length} runs)`,
  );
}

async function homeStart(browser, base) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(watchScript);
  await page.goto(base);
  await page.evaluate(() => window.__homePainted);
  const ms = await page.evaluate(() => performance.getEntriesByName("home-painted")[0].startTime);
  await context.close();
  return ms;
}

// Time from a user's event (seen first, in the capture phase) to the frame after `ready` holds.
async function interaction(page, eventType, act, ready, readyArgument) {
  await page.evaluate(
    ([type, readySource, argument]) => {
      performance.clearMarks();
      const ready = new Function("argument", `return (${readySource})(argument)`);
      window.__done = new Promise((resolve) => {
        addEventListener(
          type,
          () => {
            performance.mark("start");
            window.__paintedWhen(() => ready(argument), "end").then(resolve);
          },
          { capture: true, once: true },
        );
      });
    },
    [eventType, ready.toString(), readyArgument],
  );
  await act();
  await page.evaluate(() => window.__done);
  return page.evaluate(() => performance.measure("interval", "start", "end").duration);
}

async function main() {
  const { home } = await dataHome();
  const host = await startHost(home);
  const browser = await launchBrowser();
  try {
    await homeStart(browser, host.base); // the host's first chapter load is not the page's cost
    const starts = [];
    for (let i = 0; i < runs; i++) starts.push(await homeStart(browser, host.base));
    summary("start of the page to home painted", starts);

    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(watchScript);
    await page.goto(host.base);
    await page.evaluate(() => window.__homePainted);

    for (const query of ["love", "love one another"]) {
      const times = [];
      for (let i = 0; i < runs; i++) {
        await page.fill("#search-input", query);
        times.push(
          await interaction(
            page,
            "keydown",
            () => page.press("#search-input", "Enter"),
            (q) => document.querySelector("#content .results") && document.querySelector("#content .muted")?.textContent.includes(q),
            query,
          ),
        );
        await page.evaluate(() => (document.querySelector("#content").innerHTML = ""));
      }
      summary(`Enter to results painted ("${query}")`, times);
    }

    // "love" in KJV: 546 verses, so three clicks show them all.
    const pages = [300, 450, 546].map((rows) => ({ rows, times: [] }));
    for (let i = 0; i < runs; i++) {
      await page.fill("#search-input", "love");
      await page.press("#search-input", "Enter");
      await page.waitForFunction(() => document.querySelectorAll("#content .results .result").length === 150);
      for (const { rows, times } of pages) {
        times.push(
          await interaction(
            page,
            "click",
            () => page.click("#content .search-more .button"),
            (count) => document.querySelectorAll("#content .results .result").length === count && document.activeElement.closest(".result"),
            rows,
          ),
        );
      }
      await page.evaluate(() => (document.querySelector("#content").innerHTML = ""));
    }
    for (const { rows, times } of pages) summary(`Show more to rows painted (${rows} of 546)`, times);

    await page.fill("#search-input", "Genesis 1");
    await page.press("#search-input", "Enter");
    await page.waitForSelector("#content h1:text-is('Genesis 1')");
    const steps = [];
    for (let chapter = 2; chapter <= runs + 1; chapter++) {
      steps.push(
        await interaction(
          page,
          "click",
          () => page.click(".reader-footer [data-direction='1']"),
          (label) => document.querySelector("#content h1")?.textContent === label && document.querySelector("#content .verse"),
          `Genesis ${chapter}`,
        ),
      );
    }
    summary("chapter step to new chapter painted", steps);
    await context.close();
  } finally {
    await browser.close();
    await host.stop();
    await rm(home, { recursive: true, force: true });
  }
}

await main();
