// The reading document: loading and repairing it, the write queue, persistence and backups.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { writeFile, readFile } from "node:fs/promises";
import { join } from "node:path";
import { test, setUp, openPage, ready, storedState } from "./harness.js";

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

const companionDefaults = { dailyGoal: 3, weeklyGoal: 21, days: {} };
const defaults = {
  format: 1,
  translation: "kjv",
  position: null,
  marks: {},
  read: [],
  completionDates: {},
  companion: companionDefaults,
  plan: null,
  theme: "system",
  size: 21,
  rate: 0,
  continueReading: false,
  search: { scope: "all", wholeWords: false },
  sideBySide: null,
  targetRead: [],
};

// Stores a document through the host's API, reloads the page and returns what it loaded.
async function loadStored(page, stored) {
  await page.evaluate(async (body) => {
    const response = await fetch("api/state", { method: "PUT", headers: { "Content-Type": "application/json" }, body });
    if (response.status !== 204) throw new Error(await response.text());
  }, JSON.stringify(stored));
  await page.reload();
  await ready(page);
  return page.evaluate(() => state);
}

const long = "n".repeat(6000);

const repairs = [
  {
    name: "an empty document loads as the defaults, keys in document order",
    stored: {},
    expect: defaults,
  },
  {
    name: "unknown keys are dropped and a known translation kept",
    stored: { translation: "web", extra: true },
    expect: { ...defaults, translation: "web" },
  },
  {
    name: "a translation the page does not know falls back to KJV",
    stored: { translation: "zzz" },
    expect: defaults,
  },
  {
    name: "marks are rebuilt from their keys and repaired field by field",
    stored: {
      translation: "asv",
      marks: {
        "GEN:01:001": { bookmark: true, highlight: "true", updated: 1700000000000 },
        "GEN:51:1": { bookmark: true },
        "GEN:1:0": { bookmark: true },
        "GEN:1:177": { bookmark: true },
        "GEN:1": { bookmark: true },
        "XYZ:1:1": { bookmark: true },
        "GEN:2:1": { bookmark: false, highlight: false, note: "" },
        "GEN:2:2": "bookmark",
        "PSA:119:176": { highlight: true, translation: "web", updated: "soon" },
        "GEN:3:1": { note: long, translation: "zzz" },
      },
    },
    expect: {
      ...defaults,
      translation: "asv",
      marks: {
        "GEN:1:1": { bookmark: true, highlight: false, note: "", translation: "asv", updated: 1700000000000 },
        "PSA:119:176": { bookmark: false, highlight: true, note: "", translation: "web", updated: 0 },
        "GEN:3:1": { bookmark: false, highlight: false, note: long.slice(0, 5000), translation: "asv", updated: 0 },
      },
    },
  },
  {
    name: "read keys must name catalogue chapters exactly; dates only for read chapters and real days",
    stored: {
      read: ["GEN:1", "GEN:1", "XYZ:1", "GEN:01", 7, "EXO:2", "LEV:3"],
      completionDates: { "GEN:1": "2024-02-29", "EXO:2": "2023-02-30", "NUM:1": "2024-01-01", "LEV:3": "2024-1-01" },
    },
    expect: { ...defaults, read: ["GEN:1", "EXO:2", "LEV:3"], completionDates: { "GEN:1": "2024-02-29" } },
  },
  {
    name: "a position keeps a valid chapter and drops a verse out of range",
    stored: { position: { book: "PSA", chapter: 119, verse: 177 } },
    expect: { ...defaults, position: { book: "PSA", chapter: 119, verse: 0 } },
  },
  {
    name: "a position outside the catalogue is dropped",
    stored: { position: { book: "JHN", chapter: 22, verse: 1 } },
    expect: defaults,
  },
  {
    name: "the search's scope and whole-words choice are kept when the page offers them",
    stored: { search: { scope: "ROM-PHM", wholeWords: true, extra: 1 } },
    expect: { ...defaults, search: { scope: "ROM-PHM", wholeWords: true } },
  },
  {
    name: "a single book is a scope; a range the picker does not offer, an unknown book or a word that is not true are not",
    stored: { search: { scope: "1JN", wholeWords: "true" } },
    expect: { ...defaults, search: { scope: "1JN", wholeWords: false } },
  },
  ...[{ scope: "MAT-ACT" }, { scope: "XYZ" }, { scope: "NT" }, { scope: 3 }, "nt", null].map((search) => ({
    name: `a search choice of ${JSON.stringify(search)} loads as the default`,
    stored: { search },
    expect: defaults,
  })),
  {
    name: "a position with a chapter written as text is dropped",
    stored: { position: { book: "JHN", chapter: "3", verse: 16 } },
    expect: defaults,
  },
];

const planCases = [
  [{ months: 6, start: "2025-01-01" }, { months: 6, start: "2025-01-01" }],
  [{ months: 12, start: "9998-12-31" }, { months: 12, start: "9998-12-31" }],
  [{ months: 4, start: "2025-01-01" }, null],
  [{ months: "6", start: "2025-01-01" }, null],
  [{ months: 12, start: "9999-01-01" }, null],
  [{ months: 3, start: "2025-02-29" }, null],
];

const settingCases = [
  [{ theme: "dark", size: 32, rate: -3, continueReading: true }, { theme: "dark", size: 32, rate: -3, continueReading: true }],
  [{ theme: "sepia", size: 20, rate: 1.5, continueReading: "yes" }, { theme: "system", size: 21, rate: 0, continueReading: false }],
  [{ theme: "light", size: "24", rate: 4, continueReading: 1 }, { theme: "light", size: 21, rate: 0, continueReading: false }],
];

describe("loading a stored document", () => {
  let session;
  before(async () => {
    session = await openPage(fixture);
  });
  after(() => session.close());

  for (const { name, stored, expect } of repairs) {
    test(name, async () => {
      const loaded = await loadStored(session.page, stored);
      assert.deepEqual(loaded, expect);
      assert.deepEqual(Object.keys(loaded), Object.keys(defaults));
    });
  }

  test("plans load only with an allowed length and a start no later than 9998-12-31", async () => {
    for (const [plan, expected] of planCases) {
      const loaded = await loadStored(session.page, { plan });
      assert.deepEqual(loaded.plan, expected, JSON.stringify(plan));
    }
  });

  test("theme, size, rate and reading on keep only allowed values", async () => {
    for (const [stored, expected] of settingCases) {
      const loaded = await loadStored(session.page, stored);
      const { theme, size, rate, continueReading } = loaded;
      assert.deepEqual({ theme, size, rate, continueReading }, expected, JSON.stringify(stored));
    }
  });

  test("a stored document the host cannot open leaves its message in the content area", async () => {
    const file = join(fixture.dataDir, "reading.json");
    const kept = await readFile(file);
    await writeFile(file, "{ not json");
    try {
      const { page } = session;
      await page.reload();
      const error = page.locator("#content .error[role='alert']");
      await error.waitFor();
      assert.equal(await error.textContent(), "Saved reading data could not be opened");
      assert.equal(await page.locator("#navigation button").count(), 0);
    } finally {
      await writeFile(file, kept);
    }
  });
});

describe("writing the document", () => {
  test("edits survive a reload and a restart of the host", async () => {
    let session = await openPage(fixture);
    await session.page.evaluate(() => openChapter("JHN", 3, 16, "web"));
    await session.page.getByRole("button", { name: "Mark as read" }).click();
    await session.page.getByRole("button", { name: "Chapter read" }).waitFor();
    await session.page.evaluate(() => savedWrites);

    await session.page.reload();
    await ready(session.page);
    const reloaded = await session.page.evaluate(() => state);
    assert.deepEqual(reloaded.position, { book: "JHN", chapter: 3, verse: 16 });
    assert.equal(reloaded.translation, "web");
    assert.deepEqual(reloaded.read, ["JHN:3"]);
    await session.close();

    await fixture.restartHost();
    session = await openPage(fixture);
    assert.equal(await session.page.locator(".hero h1").textContent(), "John 3");
    assert.deepEqual(await session.page.evaluate(() => state.read), ["JHN:3"]);
    await session.close();
  });

  test("writes go one at a time in order, each with the whole document, and a refused one does not stop the next", async () => {
    const session = await openPage(fixture);
    const { page } = session;
    await page.evaluate(() => openChapter("GEN", 1));
    await page.locator("#reading-size").waitFor();
    await page.evaluate(() => savedWrites);

    const events = [];
    const bodies = [];
    await page.route("**/api/state", async (route) => {
      const request = route.request();
      if (request.method() !== "PUT") return route.continue();
      const n = bodies.push(JSON.parse(request.postData()));
      events.push(`sent ${n}`);
      if (n === 1) {
        // Hold the first write so that the second would overtake it if it were not queued.
        await new Promise((resolve) => setTimeout(resolve, 400));
        await route.fulfill({ status: 500, contentType: "text/plain", body: "Could not save reading data\n" });
      } else {
        await route.fulfill({ response: await route.fetch() });
      }
      events.push(`settled ${n}`);
    });

    await page.getByRole("button", { name: "Mark as read" }).click();
    await page.locator("#reading-size").selectOption("28");
    await page.evaluate(() => savedWrites.catch(() => {}));
    await page.locator("#notice", { hasText: "Could not save reading data" }).waitFor();

    assert.deepEqual(events, ["sent 1", "settled 1", "sent 2", "settled 2"]);
    assert.equal(bodies[0].size, 21);
    assert.ok(bodies[0].read.includes("GEN:1"));
    assert.equal(bodies[1].size, 28);
    assert.deepEqual(bodies[1], await page.evaluate(() => state));
    const stored = await storedState(fixture.dataDir);
    assert.deepEqual(stored, await page.evaluate(() => state));
    await session.close();
  });
});

describe("writing a large document", () => {
  // Eight notes of 5000 "中": under the keepalive limit in characters, about twice the engines' 64 KiB in bytes.
  const wideNotes = Object.fromEntries(
    Array.from({ length: 8 }, (_, n) => [`GEN:1:${n + 1}`, { note: "中".repeat(5000), translation: "kjv", updated: 0 }]),
  );

  test("a document of non-ASCII notes over 64 KiB in bytes is saved", async () => {
    await writeFile(join(fixture.dataDir, "reading.json"), JSON.stringify({ marks: wideNotes }));
    const session = await openPage(fixture);
    const { page } = session;
    const size = await page.evaluate(() => {
      const body = JSON.stringify(state);
      return { characters: body.length, bytes: new TextEncoder().encode(body).length };
    });
    assert.ok(size.characters < 55000 && size.bytes > 65536, JSON.stringify(size));
    await page.evaluate(() => openChapter("GEN", 1));
    await page.getByRole("button", { name: "Mark as read" }).click();
    await page.getByRole("button", { name: "Chapter read" }).waitFor();
    await page.evaluate(() => savedWrites);
    assert.equal(await page.locator("#notice").textContent(), "");
    const stored = await storedState(fixture.dataDir);
    assert.deepEqual(stored, await page.evaluate(() => state));
    assert.deepEqual(stored.read, ["GEN:1"]);
    assert.equal(stored.marks["GEN:1:8"].note, "中".repeat(5000));
    await session.close();
  });

  test("a keepalive write the engine refuses is sent again without keepalive", async () => {
    // A document of about 15,000 bytes, under the limit; in the same task another keepalive request
    // of 60,000 bytes is still in flight, and the engine counts both against its 64 KiB.
    const notes = Object.fromEntries([1, 2, 3].map((n) => [`GEN:1:${n}`, { note: "n".repeat(5000) }]));
    await writeFile(join(fixture.dataDir, "reading.json"), JSON.stringify({ marks: notes }));
    const session = await openPage(fixture);
    const { page } = session;
    await page.evaluate(() => openChapter("GEN", 1));
    await page.getByRole("button", { name: "Mark as read" }).waitFor();
    const other = await page.evaluate(() => {
      const held = fetch("api/other", { method: "POST", body: "h".repeat(60000), keepalive: true });
      document.querySelector("button[data-action='complete']").click();
      return held.then((response) => response.status, (error) => String(error));
    });
    assert.equal(other, 405, "the other request left");
    await page.getByRole("button", { name: "Chapter read" }).waitFor();
    await page.evaluate(() => savedWrites);
    assert.equal(await page.locator("#notice").textContent(), "");
    const stored = await storedState(fixture.dataDir);
    assert.deepEqual(stored.read, ["GEN:1"]);
    assert.deepEqual(stored, await page.evaluate(() => state));
    await session.close();
  });
});

describe("backups", () => {
  const fixedNow = new Date("2025-03-09T10:30:00");
  const inject = (page) =>
    page.evaluate(() => {
      // Each case waits for its own notice.
      const notice = document.querySelector("#notice");
      notice.textContent = "";
      notice.hidden = true;
      // The settings page carries these controls; the dispatcher is what is under test.
      if (document.querySelector("#backup-file")) return;
      document.querySelector("#content").insertAdjacentHTML(
        "beforeend",
        '<button type="button" data-action="export">Export</button><input type="file" id="backup-file" hidden>',
      );
    });
  const backupFile = (value) => ({ name: "backup.json", mimeType: "application/json", buffer: Buffer.from(typeof value === "string" ? value : JSON.stringify(value)) });

  let session;
  before(async () => {
    session = await openPage(fixture, { prepare: (page) => page.clock.setFixedTime(fixedNow) });
    await session.page.evaluate(() => openChapter("PSA", 23, 1));
    await session.page.evaluate(() => savedWrites);
  });
  after(() => session.close());

  test("export offers the whole document behind the marker, named by the local date, and says where it went", async () => {
    const { page } = session;
    await inject(page);
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export" }).click()]);
    assert.equal(download.suggestedFilename(), "Lectorna-Backup-2025-03-09.json");
    await page.locator("#notice:not([hidden])", { hasText: "Backup saved to Downloads as Lectorna-Backup-2025-03-09.json." }).waitFor();
    const text = await readFile(await download.path(), "utf8");
    const current = await page.evaluate(() => state);
    assert.equal(text, JSON.stringify({ app: "Lectorna Windows", ...current }, null, 2));
  });

  const refusals = [
    ["a file over 4 MB", { name: "big.json", mimeType: "application/json", buffer: Buffer.alloc(4194305, 32) }, "This backup exceeds 4 MB."],
    ["another format", backupFile({ app: "Lectorna Windows", format: 2, read: [] }), "Choose a backup exported from Lectorna."],
    ["a backup without read", backupFile({ app: "Lectorna Windows", format: 1 }), "Choose a backup exported from Lectorna."],
    ["a backup without the marker", backupFile({ format: 1, read: [] }), "Choose a backup exported from Lectorna."],
  ];

  for (const [what, file, message] of refusals) {
    test(`restore refuses ${what}`, async () => {
      const { page } = session;
      const before = await page.evaluate(() => JSON.stringify(state));
      await inject(page);
      await page.locator("#backup-file").setInputFiles(file);
      await page.locator("#notice", { hasText: message }).waitFor();
      assert.equal(await page.evaluate(() => JSON.stringify(state)), before);
    });
  }

  test("restore refuses a file that is not JSON in the product's words, not the parser's", async () => {
    const { page } = session;
    for (const text of ["{ broken", "", "\u00ff\u00fe binary"]) {
      await inject(page);
      const before = await page.evaluate(() => JSON.stringify(state));
      await page.locator("#backup-file").setInputFiles(backupFile(text));
      await page.locator("#notice:not([hidden])").waitFor();
      assert.equal(await page.locator("#notice").textContent(), "This file is not a Lectorna backup.", JSON.stringify(text));
      assert.equal(await page.evaluate(() => JSON.stringify(state)), before);
    }
  });

  const backup = {
    app: "Lectorna Windows",
    format: 1,
    translation: "asv",
    position: { book: "ROM", chapter: 8, verse: 28 },
    read: ["ROM:8", "ROM:8", "XYZ:1"],
    completionDates: { "ROM:8": "2025-03-01" },
    theme: "dark",
    size: 24,
  };

  test("a cancelled confirmation changes nothing", async () => {
    const { page } = session;
    const before = await storedState(fixture.dataDir);
    await inject(page);
    const asked = new Promise((resolve) => page.once("dialog", (dialog) => dialog.dismiss().then(resolve)));
    await page.locator("#backup-file").setInputFiles(backupFile(backup));
    await asked;
    await page.evaluate(() => savedWrites);
    assert.deepEqual(await storedState(fixture.dataDir), before);
    assert.deepEqual(await page.evaluate(() => state), before);
  });

  test("a restore the host refuses keeps the earlier document in the page and on disk", async () => {
    const { page } = session;
    const before = await storedState(fixture.dataDir);
    await page.route("**/api/state", (route) =>
      route.request().method() === "PUT" ? route.fulfill({ status: 500, contentType: "text/plain", body: "Could not save reading data\n" }) : route.continue(),
    );
    await inject(page);
    page.once("dialog", (dialog) => dialog.accept());
    await page.locator("#backup-file").setInputFiles(backupFile(backup));
    await page.locator("#notice", { hasText: "Could not save reading data" }).waitFor();
    await page.unroute("**/api/state");
    assert.deepEqual(await page.evaluate(() => state), before);
    assert.deepEqual(await storedState(fixture.dataDir), before);
  });

  test("a confirmed restore replaces, normalizes and stores the document and applies its settings", async () => {
    const { page } = session;
    await inject(page);
    let question = "";
    page.once("dialog", (dialog) => {
      question = dialog.message();
      dialog.accept();
    });
    await page.locator("#backup-file").setInputFiles(backupFile(backup));
    await page.locator("#notice", { hasText: "Reading backup restored." }).waitFor();
    assert.equal(question, "Replace the reading data currently on this computer with this backup?");
    const restored = await page.evaluate(() => state);
    assert.deepEqual(restored, {
      ...defaults,
      translation: "asv",
      position: { book: "ROM", chapter: 8, verse: 28 },
      read: ["ROM:8"],
      completionDates: { "ROM:8": "2025-03-01" },
      theme: "dark",
      size: 24,
    });
    assert.deepEqual(await storedState(fixture.dataDir), restored);
    assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
    assert.equal(await page.locator("#translation").inputValue(), "asv");
  });
});
