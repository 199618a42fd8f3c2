// The extension scripts load after the base and change it by name and in place; the base must
// pick those changes up. A stand-in for the last extension script exercises every kind of change.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { test, setUp, openPage } from "./harness.js";

let fixture;
before(async () => {
  fixture = await setUp({ translation: "hau", marks: { "GEN:1:1": { bookmark: true, translation: "hau" } }, extra: ["GEN:1"] });
});
after(() => fixture.close());

const module = `"use strict";
versions.hau = "Hausa";
icons.star = '<path d="M12 3l3 6 6 1-4.5 4 1 6-5.5-3-5.5 3 1-6L3 10l6-1Z"/>';
sections.splice(4, 0, ["probe", "Probe Page", "star"]);
{
  const previousNormalize = normalizeState;
  normalizeState = (raw) => ({ ...previousNormalize(raw), extra: Array.isArray(raw.extra) ? raw.extra : [] });
  const previousRender = render;
  render = async (options) => {
    if (page !== "probe") return previousRender(options);
    renderID += 1;
    renderNavigation();
    setContent(renderID, '<h1 id="probe-page">Probe</h1>');
  };
  const previousHome = renderHome;
  renderHome = async (id) => {
    await previousHome(id);
    if (id === renderID) document.querySelector(".grid-two").insertAdjacentHTML("beforeend", '<section class="card" id="probe-card"></section>');
  };
  const previousReader = renderReader;
  renderReader = async (id, scroll) => {
    await previousReader(id, scroll);
    if (id === renderID) document.querySelector(".reader-meta").insertAdjacentHTML("beforeend", '<span id="probe-toggle"></span>');
  };
  const previousClick = onClick;
  onClick = (event) => {
    const control = event.target.closest("button");
    if (control && control.dataset.action === "probe-action") return notify("Probe action");
    return previousClick(event);
  };
}
`;

test("replaced functions, extended tables and added fields take effect from the first render on", async () => {
  const { page, close } = await openPage(fixture, {
    // Arriving late, the script runs after the catalogue has loaded; the document must still wait for it.
    prepare: (p) =>
      p.route("**/translations-ui.js", async (route) => {
        await new Promise((resolve) => setTimeout(resolve, 500));
        await route.fulfill({ contentType: "text/javascript", body: module });
      }),
  });
  const loaded = await page.evaluate(() => state);
  assert.equal(loaded.translation, "hau", "the document is normalized only after the extension scripts ran");
  assert.equal(loaded.marks["GEN:1:1"].translation, "hau");
  assert.deepEqual(loaded.extra, ["GEN:1"]);
  await page.locator("#probe-card").waitFor({ state: "attached" });

  const labels = await page.locator("#navigation .nav").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label")));
  assert.deepEqual(labels, ["Home", "Daily Companion", "Bible", "Reading Plan", "Probe Page", "My Target Read", "Saved Verses", "Reviews", "Settings"]);
  await page.locator("#navigation [aria-label='Probe Page']").click();
  await page.locator("#probe-page").waitFor();
  assert.equal(await page.locator("#navigation [aria-current='page']").getAttribute("data-page"), "probe");

  await page.evaluate(() => openChapter("GEN", 1, 0, "kjv"));
  await page.locator("#probe-toggle").waitFor({ state: "attached" });

  await page.evaluate(() => document.querySelector("#content").insertAdjacentHTML("beforeend", '<button type="button" data-action="probe-action">Probe</button>'));
  await page.getByRole("button", { name: "Probe", exact: true }).click();
  await page.locator("#notice", { hasText: "Probe action" }).waitFor();
  await close();
});
