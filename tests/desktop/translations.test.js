// Adding a translation from the window's Settings page: the SWORD Bible installed on this computer
// is read by the --import-translation child, so the window's process never maps libsword,
// libarchive or the sources module, and the added text is read in the window.
"use strict";

const { describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const h = require("./harness");
const { startReader, closeReader } = require("./page");
const { test } = h;

const addSpanish = "#installed-bibles button[data-action='add-installed-translation'][data-module='spaRV1909eb']";

before(async () => {
  await h.startXvfb();
});

after(async () => {
  await h.killAll();
  await h.stopXvfb();
});

describe("translations added in the window", () => {
  test("the installed Reina-Valera is added from Settings and read, and the window never maps libsword or libarchive", async () => {
    const r = await startReader();
    try {
      await r.page.press(r.window, "#navigation button[data-page='settings']");
      await r.page.press(r.window, addSpanish);
      await h.waitFor("the added translation", () =>
        r.page.evaluate(() => [...document.querySelectorAll("#translation option")].some((option) => option.value === "sparv1909eb")));
      await r.page.evaluate(() => {
        document.querySelector("#translation").value = "sparv1909eb";
        return changeTranslation("sparv1909eb").then(() => openChapter("JHN", 3, 16));
      });
      await h.waitFor("John 3:16 in Spanish", () =>
        r.page.evaluate(() => (document.querySelector("#verse-16")?.textContent ?? "").includes("Porque de tal manera amó Dios al mundo")));
      const maps = fs.readFileSync(`/proc/${r.reader.pid}/maps`, "utf8");
      for (const library of ["libsword", "libarchive", "lectorna-sources"]) assert.ok(!maps.includes(library), `${library} is not in the window's process`);
      assert.ok(fs.existsSync(`${r.home.dataDir}/Translations/sparv1909eb.json.gz`));
    } finally {
      assert.equal((await closeReader(r)).code, 0);
    }
  });
});
