// The page's saves in the real window's engine: WebKitGTK refuses a keepalive request past 64 KiB of
// bytes, counting other keepalive requests in flight, as Chromium does.
"use strict";

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const { startReader, closeReader } = require("./page");
const { test } = h;

before(async () => {
  await h.startXvfb();
});

after(async () => {
  await h.killAll();
  await h.stopXvfb();
});

// A reader on its own stored document, on its home page.
async function readerOn(stored) {
  const r = await startReader([], async (home) => {
    fs.mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(home.dataDir, "reading.json"), JSON.stringify(stored));
  });
  try {
    await h.waitFor("the home page", async () => (await r.page.currentPage()) === "home");
    return r;
  } catch (e) {
    await closeReader(r).catch(() => {});
    throw e;
  }
}

const storedOf = (r) => JSON.parse(fs.readFileSync(path.join(r.home.dataDir, "reading.json"), "utf8"));
const notes = (count, text) => Object.fromEntries(Array.from({ length: count }, (_, n) => [`GEN:1:${n + 1}`, { note: text }]));

// Opens Genesis 1 and presses its Mark as read button with the pointer.
async function markGenesisRead(r) {
  await r.page.evaluate(() => openChapter("GEN", 1));
  await r.page.press(r.window, "button[data-action='complete'][aria-pressed='false']");
  await h.waitFor("the chapter marked read", () =>
    r.page.evaluate(() => document.querySelector("button[data-action='complete']").getAttribute("aria-pressed") === "true"));
  return r.page.evaluate(async () => {
    await savedWrites;
    return { notice: document.querySelector("#notice").textContent, state };
  });
}

test("a document of non-ASCII notes over 64 KiB in bytes is saved from the window", async () => {
  // Eight notes of 5000 "中": under the limit in characters, about twice 64 KiB in bytes.
  const r = await readerOn({ marks: notes(8, "中".repeat(5000)) });
  try {
    const size = await r.page.evaluate(() => [JSON.stringify(state).length, new TextEncoder().encode(JSON.stringify(state)).length]);
    assert.ok(size[0] < 55000 && size[1] > 65536, String(size));
    const { notice, state } = await markGenesisRead(r);
    assert.equal(notice, "");
    const stored = storedOf(r);
    assert.deepEqual(stored.read, ["GEN:1"]);
    assert.deepEqual(stored, state);
  } finally {
    assert.equal((await closeReader(r)).code, 0);
  }
});

test("a keepalive write the window's engine refuses is sent again without keepalive", async () => {
  // About 15,000 bytes, under the limit; another keepalive request of 60,000 bytes is in flight.
  const r = await readerOn({ marks: notes(3, "n".repeat(5000)) });
  try {
    await r.page.evaluate(() => openChapter("GEN", 1));
    const other = await r.page.evaluate(() => {
      const held = fetch("api/other", { method: "POST", body: "h".repeat(60000), keepalive: true });
      document.querySelector("button[data-action='complete']").click();
      return held.then((response) => response.status, (error) => String(error));
    });
    assert.equal(other, 405, "the other request left");
    const { notice, state } = await r.page.evaluate(async () => {
      await savedWrites;
      return { notice: document.querySelector("#notice").textContent, state };
    });
    assert.equal(notice, "");
    const stored = storedOf(r);
    assert.deepEqual(stored.read, ["GEN:1"]);
    assert.deepEqual(stored, state);
  } finally {
    assert.equal((await closeReader(r)).code, 0);
  }
});
