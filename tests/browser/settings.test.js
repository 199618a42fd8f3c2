// The settings page: preferences applied at once when saved, and backups started from the page.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test, setUp, openWith, storedState, text } from "./harness.js";

let fixture;
before(async () => {
  fixture = await setUp();
});
after(() => fixture.close());

async function settingsPage(stored, options = {}) {
  const session = await openWith(fixture, stored, options);
  await session.page.locator("#navigation [data-page='settings']").click();
  await session.page.locator("#settings-form").waitFor();
  return session;
}

const theme = (page) => page.evaluate(() => document.documentElement.dataset.theme);
const options = (page, name) =>
  page.locator(`#settings-form [name='${name}'] option`).evaluateAll((list) => list.map((option) => [option.value, option.textContent]));

describe("settings page", () => {
  test("shows the stored preferences and the fixed texts", async () => {
    const { page, close } = await settingsPage({ theme: "light", size: 24, rate: -1 });
    assert.equal(await text(page, "#content h1"), "Settings");
    assert.deepEqual(await options(page, "theme"), [["system", "System"], ["light", "Light"], ["dark", "Dark"]]);
    assert.deepEqual(await options(page, "size"), [["18", "18"], ["21", "21"], ["24", "24"], ["28", "28"], ["32", "32"]]);
    assert.deepEqual(await options(page, "rate"), [["-3", "-3"], ["-2", "-2"], ["-1", "-1"], ["0", "Normal"], ["1", "+1"], ["2", "+2"], ["3", "+3"]]);
    assert.deepEqual(
      [await page.inputValue("[name='theme']"), await page.inputValue("[name='size']"), await page.inputValue("[name='rate']")],
      ["light", "24", "-1"],
    );
    assert.equal(await page.locator(".panel-gap h3").allTextContents().then((list) => list.join(" | ")), "Offline translations | Lectorna 1.4.0");
    // The editions this build holds, as its host tells.
    const present = (await (await fetch(fixture.host.base + "api/translations")).json()).translations.map((t) => t.code);
    const names = { kjv: "KJV", web: "WEB", asv: "ASV", ibo: "Igbo", hau: "Hausa", yor: "Yorùbá", fra: "Français" };
    await page.locator(".panel-gap .muted", { hasText: present.map((code) => names[code]).join(" · ") }).first().waitFor();
    assert.equal(await page.locator(".panel-gap .muted").first().innerText(), present.map((code) => names[code]).join(" · "));
    assert.equal(await page.getByLabel("Keep reading into the next chapter").isChecked(), false);
    await close();
  });

  test("saving applies theme and size at once, stores all three, and the reader follows", async () => {
    const { page, close } = await settingsPage({});
    await page.selectOption("[name='theme']", "dark");
    await page.selectOption("[name='size']", "32");
    await page.selectOption("[name='rate']", "2");
    assert.equal(await theme(page), "light", "the selectors do nothing before saving");

    await page.locator("#settings-form [type='submit']").click();
    await page.locator("#notice", { hasText: "Preferences saved." }).waitFor();
    assert.equal(await theme(page), "dark");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(16, 28, 26)", "the dark page token");
    const stored = await storedState(fixture.dataDir);
    assert.deepEqual([stored.theme, stored.size, stored.rate], ["dark", 32, 2]);

    await page.fill("#search-input", "John 3");
    await page.press("#search-input", "Enter");
    await page.locator(".chapter-text").waitFor();
    assert.equal(await page.inputValue("#reading-size"), "32");
    assert.equal(await page.locator("#verse-1").evaluate((element) => getComputedStyle(element).fontSize), "32px");

    // The system appearance follows the system's setting from then on.
    await page.locator("#navigation [data-page='settings']").click();
    await page.selectOption("[name='theme']", "system");
    await page.locator("#settings-form [type='submit']").click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await close();
  });

  test("a failed write shows the host's message and keeps the preferences on the page", async () => {
    const { page, close } = await settingsPage({});
    await page.route("**/api/state", (route) =>
      route.request().method() === "PUT" ? route.fulfill({ status: 500, body: "Could not save reading data\n" }) : route.continue(),
    );
    await page.selectOption("[name='theme']", "dark");
    await page.locator("#settings-form [type='submit']").click();
    await page.locator("#notice", { hasText: "Could not save reading data" }).waitFor();
    assert.equal(await theme(page), "dark");
    await close();
  });

  test("export downloads a backup and restore reads the file chosen through the hidden input", async () => {
    const { page, close } = await settingsPage({ read: ["GEN:1"] });
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export backup" }).click()]);
    assert.match(download.suggestedFilename(), /^Lectorna-Backup-\d{4}-\d{2}-\d{2}\.json$/);
    const backup = JSON.parse(await readFile(await download.path(), "utf8"));
    assert.deepEqual(backup.read, ["GEN:1"]);

    backup.read = ["EXO:1", "EXO:2"];
    page.once("dialog", (dialog) => dialog.accept());
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.getByRole("button", { name: "Restore backup" }).click()]);
    await chooser.setFiles({ name: "backup.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(backup)) });
    await page.locator("#notice", { hasText: "Reading backup restored." }).waitFor();
    assert.deepEqual((await storedState(fixture.dataDir)).read, ["EXO:1", "EXO:2"]);
    await close();
  });
});
