// Translations added from files on the Settings page: an installed SWORD Bible added with one
// click, a USFM book uploaded into the Yoruba slot, a licence that asks for attribution carried
// with Copy, the 64 MB limit checked before sending, and Remove after its confirmation.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { truncate, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { test, setUp, openWith, text, hostPath } from "./harness.js";

const igbo = fileURLToPath(new URL("../fixtures/igbo/", import.meta.url));

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

const notice = (page, wanted) => page.locator("#notice", { hasText: wanted }).waitFor();

async function openSettings() {
  const session = await openWith(fixture, {});
  session.page.on("dialog", (dialog) => dialog.accept());
  await session.page.locator("#navigation [data-page='settings']").click();
  await session.page.locator(".translation-files h2", { hasText: "Translations" }).waitFor();
  return session;
}

const pickerCodes = (page) => page.locator("#translation option").evaluateAll((list) => list.map((option) => option.value));

describe("the Translations card", () => {
  test("adds the installed Reina-Valera with Add, serves it, and removes it after confirmation", async () => {
    const { page, close } = await openSettings();
    const row = page.locator("#installed-bibles li", { hasText: "spaRV1909eb" });
    await row.waitFor();
    assert.equal(await row.textContent(), "spaRV1909eb Reina Valera 1909Add");
    await row.getByRole("button", { name: "Add" }).click();
    await notice(page, "Reina Valera 1909 added as SPARV1909EB.");
    await page.locator("#added-translations li", { hasText: "SPARV1909EB" }).waitFor();
    assert.equal(await page.locator("#installed-bibles li", { hasText: "spaRV1909eb" }).count(), 0);
    assert.ok((await pickerCodes(page)).includes("sparv1909eb"));
    const credits = page.locator(".translation-credits");
    assert.deepEqual((await credits.locator("dt").allTextContents()).slice(7), ["SPARV1909EB"]);
    assert.equal((await credits.locator("dd").allTextContents())[7], "Reina Valera 1909 · PUBLIC DOMAIN · Public Domain. Added from a SWORD file on this computer.");

    await page.selectOption("#translation", "sparv1909eb");
    await page.evaluate(() => openChapter("JHN", 3, 16));
    await page.locator("#verse-16", { hasText: "Porque de tal manera amó Dios al mundo" }).waitFor();
    assert.equal(await page.evaluate(() => window.orvaneTranslationCredit("sparv1909eb")), "");

    await page.locator("#navigation [data-page='settings']").click();
    await page.locator("#added-translations li", { hasText: "SPARV1909EB" }).getByRole("button", { name: "Remove" }).click();
    await notice(page, "Reina Valera 1909 removed.");
    assert.ok(!(await pickerCodes(page)).includes("sparv1909eb"));
    assert.equal(await page.evaluate(() => state.translation), "kjv");
    await page.locator("#installed-bibles li", { hasText: "spaRV1909eb" }).waitFor();
    await close();
  });

  test("a reading stored in an added translation opens in it after a restart of the host", async () => {
    const { page, close } = await openSettings();
    await page.locator("#installed-bibles li", { hasText: "spaRV1909eb" }).getByRole("button", { name: "Add" }).click();
    await notice(page, "added as SPARV1909EB.");
    await close();
    await fixture.restartHost();
    const reopened = await openWith(fixture, { translation: "sparv1909eb", position: { book: "JHN", chapter: 3, verse: 16 } });
    assert.equal(await reopened.page.inputValue("#translation"), "sparv1909eb");
    assert.equal(await reopened.page.evaluate(() => versions.sparv1909eb), "Reina Valera 1909");
    await reopened.page.evaluate(() => api("translations?code=sparv1909eb", { method: "DELETE" }));
    await reopened.close();
  });

  test("uploads a USFM book into the Yoruba slot with the Yoruba label and credit, and shows its progress", async () => {
    const { page, close } = await openSettings();
    await page.selectOption("#translation-slot", "yor");
    const progress = page.evaluate(
      () =>
        new Promise((resolve) => {
          const bar = document.querySelector("#translation-progress");
          new MutationObserver(() => !bar.hidden && resolve(true)).observe(bar, { attributes: true });
        }),
    );
    await page.setInputFiles("#translation-file", join(igbo, "01-GENibo.usfm"));
    assert.equal(await progress, true);
    await notice(page, "Yorùbá — Biblica Contemporary Yoruba Bible added as YOR.");
    assert.equal(await page.locator("#translation-progress").isHidden(), true);
    assert.match((await page.locator(".translation-credits dd").allTextContents())[5], /Added from a file on this computer\.$/);

    await page.selectOption("#translation", "yor");
    await page.evaluate(() => openChapter("GEN", 1, 1));
    await page.locator("#verse-1", { hasText: "Nke a bụ amaokwu mbụ." }).waitFor();
    const copied = await page.evaluate(() => copyText({ number: 1, text: "Nke a bụ amaokwu mbụ." }, { book: "GEN", chapter: 1 }, "yor"));
    assert.ok(copied.endsWith("\n© 2009, 2017 Biblica, Inc. · CC BY-SA 4.0 · https://open.bible"), copied);

    await page.locator("#navigation [data-page='settings']").click();
    await page.locator("#added-translations li", { hasText: "YOR" }).getByRole("button", { name: "Remove" }).click();
    await notice(page, "removed.");
    assert.ok((await pickerCodes(page)).includes("yor"), "the built-in slot stays in the table");
    await close();
  });

  test("a translation whose licence asks for attribution carries its credit with Copy", async () => {
    const { page, close } = await openSettings();
    const zip = join(fixture.home, "credited.zip");
    execFileSync("python3", [
      "-c",
      "import sys, zipfile\n" +
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n" +
        "z.writestr('ttxBIB/01-GENttxBIB.usfm', '\\\\id GEN\\n\\\\c 1\\n\\\\v 1 A test verse of our own.\\n')\n" +
        "z.writestr('ttxBIB/copr.htm', '<p>Copyright &copy; 2024 Test Holder.</p><a href=\"https://creativecommons.org/licenses/by-sa/4.0/\">licence</a>')\n" +
        "z.close()",
      zip,
    ]);
    await page.setInputFiles("#translation-file", zip);
    await notice(page, "added as TTXBIB.");
    const credit = await page.evaluate(() => window.orvaneTranslationCredit("ttxbib"));
    assert.equal(credit, "© 2024 Test Holder. · CC BY-SA 4.0");
    const copied = await page.evaluate(() => copyText({ number: 1, text: "A test verse of our own." }, { book: "GEN", chapter: 1 }, "ttxbib"));
    assert.ok(copied.endsWith("\n" + credit), copied);
    await page.locator("#added-translations li", { hasText: "TTXBIB" }).getByRole("button", { name: "Remove" }).click();
    await notice(page, "removed.");
    await close();
  });

  test("a translation added from the command line while the page is open appears when Settings is shown", async () => {
    const { page, close } = await openSettings();
    await page.locator("#navigation [data-page='home']").click();
    const output = execFileSync(hostPath, ["--add-translation", igbo], { env: { ...process.env, XDG_DATA_HOME: fixture.home } }).toString();
    assert.match(output, / as ibo: 2 books, 4 verses\./);
    await page.locator("#navigation [data-page='settings']").click();
    await page.locator("#added-translations li", { hasText: "IBO" }).waitFor();
    assert.equal(await page.evaluate(() => window.orvaneTranslationCredit("ibo")), "© 2020 Biblica, Inc. · CC BY-SA 4.0 · https://open.bible");
    await page.locator("#added-translations li", { hasText: "IBO" }).getByRole("button", { name: "Remove" }).click();
    await notice(page, "removed.");
    await close();
  });

  test("a file over 64 MB is refused before it is sent, and nothing is added", async () => {
    const { page, close } = await openSettings();
    let sent = false;
    page.on("request", (request) => {
      if (request.method() === "PUT" && request.url().includes("api/translations")) sent = true;
    });
    const large = join(fixture.home, "large.zip");
    await writeFile(large, "");
    await truncate(large, 64 * 1024 * 1024 + 1);
    await page.setInputFiles("#translation-file", large);
    await notice(page, "This file is larger than 64 MB.");
    assert.equal(sent, false);
    assert.equal(await text(page, "#added-translations, .translation-files .translation-group p"), "No translation added yet.");
    await close();
  });
});
