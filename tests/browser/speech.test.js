// Read-aloud in the page: the real host speaks through its speech child into a PulseAudio null
// sink of the test's own, and the page starts, watches and stops it.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test, setUp, openWith, storedOnce } from "./harness.js";

const noVoice = "A matching espeak-ng voice for this Bible language is not installed.";
const noSound = "No sound output is available. Check that your sound server is running.";
const limit = 90000; // real speech in real time
const longVerse = ["EST", 8, 9]; // the Bible's longest verse: over half a minute at the slowest rate

let fixture;
before(async () => {
  fixture = await setUp(undefined, { sound: true });
});
after(() => fixture.close());

const slot = (page) => page.locator("#chapter-audio button");
const notice = (page) => page.locator("#notice");

// The host's own status, asked outside the page so that the page's requests stay its own; the
// translations without a voice, which every status tells, are checked on their own.
async function hostStatus() {
  const response = await fetch(fixture.host.base + "api/speech");
  const { voiceless, ...status } = await response.json();
  return status;
}

async function until(done, what) {
  for (let tries = 0; tries < 200; tries += 1) {
    if (await done()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// Every read-aloud request the page sends, in order.
function speechRequests(page) {
  const seen = [];
  page.on("request", (request) => {
    if (new URL(request.url()).pathname.endsWith("/api/speech")) seen.push({ method: request.method(), body: request.postData() });
  });
  return seen;
}

async function openPlace(page, book, chapter, verse = 0) {
  await page.evaluate(([b, c, v]) => openChapter(b, c, v), [book, chapter, verse]);
  await page.locator(".chapter-text").waitFor();
}

// The ids of the verses marked as playing, in the order the marking moved ("" for none).
async function watchMarking(page) {
  await page.evaluate(() => {
    window.marked = [];
    const note = () => {
      const playing = document.querySelector(".verse.playing");
      const id = playing ? playing.id : "";
      if (window.marked.at(-1) !== id) window.marked.push(id);
    };
    new MutationObserver(note).observe(document.querySelector(".chapter-text"), { attributes: true, subtree: true, attributeFilter: ["class"] });
  });
  return () => page.evaluate(() => window.marked);
}

// Reads one verse through its dialog and waits until it is marked as playing.
async function readVerse(page, number) {
  await page.locator(`#verse-${number}`).click();
  await page.locator("#verse-dialog [data-action='listen']").click();
  await page.locator(`#verse-${number}.playing`).waitFor();
}

const idle = (page) => page.locator("#chapter-audio button[data-action='listen']").waitFor({ timeout: limit });
// The host has taken the reading: until it answers the start, the slot still offers Read aloud.
const started = (page) => page.locator("#chapter-audio button[data-action='stop']").waitFor();

describe("read-aloud client", () => {
  test("reading a chapter marks each verse while it is spoken, then shows Read aloud again and stops asking", { timeout: limit }, async () => {
    const { page, close } = await openWith(fixture, { rate: 3 });
    await openPlace(page, "PSA", 117);
    const requests = speechRequests(page);
    const marked = await watchMarking(page);
    assert.equal(await slot(page).textContent(), "Read aloud");
    await slot(page).click();
    await started(page);
    assert.equal(await slot(page).textContent(), "Stop audio");
    await idle(page);
    assert.deepEqual(await marked(), ["verse-1", "verse-2", ""]);
    assert.equal(await page.locator(".verse.playing").count(), 0);
    assert.deepEqual(requests[0], { method: "POST", body: '{"book":"PSA","chapter":117,"verse":0,"translation":"kjv","rate":3}' });
    assert.ok(requests.slice(1).every((request) => request.method === "GET"));
    const asked = requests.length;
    await new Promise((resolve) => setTimeout(resolve, 1000)); // three poll intervals
    assert.equal(requests.length, asked, "the page polled while idle");
    assert.deepEqual(await hostStatus(), { active: false, verse: 0 });
    await close();
  });

  test("Read aloud in the verse dialog closes it and reads that verse only, at the document's speed", { timeout: limit }, async () => {
    const { page, close } = await openWith(fixture, { rate: 2 });
    await openPlace(page, "PSA", 117);
    const requests = speechRequests(page);
    const marked = await watchMarking(page);
    await page.locator("#verse-2").click();
    assert.equal(await page.locator("#verse-dialog").evaluate((dialog) => dialog.open), true);
    await page.locator("#verse-dialog [data-action='listen']").click();
    assert.equal(await page.locator("#verse-dialog").evaluate((dialog) => dialog.open), false);
    await started(page);
    await idle(page);
    assert.deepEqual(await marked(), ["verse-2", ""]);
    assert.deepEqual(requests[0], { method: "POST", body: '{"book":"PSA","chapter":117,"verse":2,"translation":"kjv","rate":2}' });
    await close();
  });

  test("opening another chapter, choosing another page or changing the translation stops the reading", { timeout: limit }, async () => {
    const moves = [
      ["another chapter", (page) => page.locator("[data-action='chapter-step'][data-direction='1']").click()],
      ["another page", (page) => page.locator("#navigation button[aria-label='Home']").click()],
      ["another translation", (page) => page.locator("#translation").selectOption("web")],
    ];
    for (const [name, move] of moves) {
      const { page, close } = await openWith(fixture, { rate: -3 });
      await openPlace(page, ...longVerse);
      await readVerse(page, longVerse[2]);
      const requests = speechRequests(page);
      await move(page);
      await until(() => requests.some((request) => request.method === "DELETE"), `a stop on ${name}`);
      await until(async () => !(await hostStatus()).active, `the host to stop on ${name}`);
      await close();
    }
  });

  test("marking the verse being spoken keeps it marked as playing, and Stop audio ends the reading", { timeout: limit }, async () => {
    const { page, close } = await openWith(fixture, { rate: -3 });
    await openPlace(page, ...longVerse);
    await readVerse(page, 9);
    await page.locator("#verse-9").click();
    await page.locator("#verse-dialog [data-action='bookmark']").click();
    assert.equal(await page.locator("#verse-9 .verse-mark").textContent(), "Bookmarked");
    assert.match(await page.locator("#verse-9").getAttribute("class"), /\bplaying\b/);
    await page.locator("#verse-dialog [data-action='close-verse']").click();
    await slot(page).click();
    await idle(page);
    assert.equal(await page.locator(".verse.playing").count(), 0);
    assert.deepEqual(await hostStatus(), { active: false, verse: 0 });
    await close();
  });

  test("answers still arriving for an earlier reading change nothing", { timeout: limit }, async () => {
    const { page, close } = await openWith(fixture, { rate: 3 });
    await openPlace(page, "PSA", 117);
    let held = null;
    let arrived;
    const firstPoll = new Promise((resolve) => (arrived = resolve));
    await page.route("**/api/speech", (route) => {
      if (held === null && route.request().method() === "GET") {
        held = route;
        arrived();
        return;
      }
      return route.continue();
    });
    await slot(page).click();
    await firstPoll;
    const marked = await watchMarking(page);
    await readVerse(page, 2);
    // The first reading's late answer: still active on verse 1.
    await held.fulfill({ status: 200, contentType: "application/json", body: '{"active":true,"verse":1}' });
    await idle(page);
    assert.deepEqual(await marked(), ["verse-2", ""]);
    await close();
  });

  test("a row of search results reads its verse and its own button stops it", { timeout: limit }, async () => {
    const { page, close } = await openWith(fixture, { rate: -3 });
    await page.locator("#search-input").fill("Sivan");
    await page.locator("#search-input").press("Enter");
    const row = page.locator(".result").first();
    await row.waitFor();
    assert.match(await row.textContent(), /Esther 8:9/);
    await row.locator("[data-action='listen-result']").click();
    await page.locator(".result.playing [data-action='stop']").waitFor();
    assert.equal(await row.locator("[data-action='stop']").textContent(), "Stop audio");
    await row.locator("[data-action='stop']").click();
    await row.locator("[data-action='listen-result']").waitFor();
    assert.equal(await page.locator(".result.playing").count(), 0);
    assert.deepEqual(await hostStatus(), { active: false, verse: 0 });
    await close();
  });

  test("a page loaded while the host reads shows Stop audio, and learns when the reading ends", { timeout: limit }, async () => {
    const started = await fetch(fixture.host.base + "api/speech", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ book: longVerse[0], chapter: longVerse[1], verse: longVerse[2], translation: "web", rate: -3 }),
    });
    assert.equal((await started.json()).active, true);
    const { page, close } = await openWith(fixture, { rate: -3 }, { hash: "#companion" });
    await page.locator("#devotion-stop:not([hidden])").waitFor();
    assert.equal(await page.locator("#devotion-listen").isHidden(), true);
    // Ended elsewhere (another page of the same host): the page's own polling notices.
    await fetch(fixture.host.base + "api/speech", { method: "DELETE" });
    await page.locator("#devotion-listen:not([hidden])").waitFor({ timeout: 5000 });
    assert.equal(await page.locator("#devotion-stop").isHidden(), true);
    await close();
  });

  test("a translation no voice speaks offers its Read aloud disabled, the reason as its tooltip, everywhere", { timeout: limit }, async () => {
    const { page, close } = await openWith(fixture, { translation: "hau", position: { book: "JHN", chapter: 3, verse: 16 } });
    assert.deepEqual((await (await fetch(fixture.host.base + "api/speech")).json()).voiceless, ["ibo", "hau", "yor"]);
    const disabled = (locator) => locator.evaluate((control) => [control.disabled, control.title]);
    await page.locator("#quick-resume").click();
    await page.locator("#verse-16.focused").waitFor();
    assert.deepEqual(await disabled(slot(page)), [true, noVoice]);
    await page.locator("#verse-16").click();
    assert.deepEqual(await disabled(page.locator("#verse-dialog [data-action='listen']")), [true, noVoice]);
    await page.keyboard.press("Escape");
    await page.locator("#search-input").fill("Yesu");
    await page.locator("#search-input").press("Enter");
    await page.locator(".result").first().waitFor();
    assert.deepEqual(await disabled(page.locator(".result [data-action='listen-result']").first()), [true, noVoice]);
    // A voiced translation offers it as ever.
    await page.locator("#translation").selectOption("fra");
    await page.locator("#search-input").fill("Jésus");
    await page.locator("#search-input").press("Enter");
    await page.locator(".result .result-link", { hasText: "FRA" }).first().waitFor();
    assert.deepEqual(await disabled(page.locator(".result [data-action='listen-result']").first()), [false, ""]);
    await page.evaluate(() => openChapter("JHN", 3, 16));
    await page.locator("#verse-16.focused").waitFor();
    assert.deepEqual(await disabled(slot(page)), [false, ""]);
    await close();
  });

  test("with Keep reading into the next chapter, a chapter read to its end goes on with the next one, which the reader shows", { timeout: limit }, async () => {
    const { page, close } = await openWith(fixture, { rate: 3 });
    await page.locator("#navigation [data-page='settings']").click();
    const setting = page.getByLabel("Keep reading into the next chapter");
    assert.equal(await setting.isChecked(), false);
    await setting.check();
    await page.getByRole("button", { name: "Save preferences" }).click();
    await page.locator("#notice", { hasText: "Preferences saved." }).waitFor();
    assert.equal((await storedOnce(fixture, (stored) => stored.continueReading === true)).continueReading, true);

    await openPlace(page, "PSA", 117);
    const requests = speechRequests(page);
    await slot(page).click();
    await page.locator("h1", { hasText: "Psalms 118" }).waitFor({ timeout: limit });
    await page.locator("#verse-1.playing").waitFor({ timeout: limit });
    assert.equal(await slot(page).textContent(), "Stop audio");
    const starts = requests.filter((request) => request.method === "POST").map((request) => JSON.parse(request.body));
    assert.deepEqual(starts.map(({ book, chapter, verse }) => [book, chapter, verse]), [["PSA", 117, 0], ["PSA", 118, 0]]);
    assert.deepEqual((await storedOnce(fixture, (stored) => stored.position?.chapter === 118)).position, { book: "PSA", chapter: 118, verse: 0 });
    // A stop is not an end: the reading stays where it was stopped.
    await slot(page).click();
    await idle(page);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(await page.locator("h1").textContent(), "Psalms 118");
    assert.deepEqual(await hostStatus(), { active: false, verse: 0 });
    await close();
  });

  test("a missing voice and a refused start show their texts as notices", { timeout: limit }, async () => {
    const { page, close } = await openWith(fixture, { marks: { "PSA:117:3": { bookmark: true, translation: "kjv" } } });
    await openPlace(page, "JHN", 3);
    await page.evaluate(() => playSpeech("JHN", 3, 16, "hau"));
    await until(async () => (await notice(page).textContent()) === noVoice, "the missing voice notice");
    await idle(page);

    await page.locator("#navigation button[aria-label='Saved Verses']").click();
    const requests = speechRequests(page);
    await page.locator(".result [data-action='listen-result']").click();
    await until(async () => (await notice(page).textContent()) === "Verse not found in this translation", "the refusal notice");
    assert.deepEqual(
      requests.map((request) => request.method),
      ["POST"],
      "a refused start begins no polling",
    );
    await close();
  });
});

// No sound server: the host's runtime folder holds none, and there is no sound card to fall back on.
describe("read-aloud client without sound output", () => {
  let silent;
  before(async () => {
    silent = await setUp(undefined, {
      prepare: async (home) => {
        await writeFile(join(home, "asound.conf"), "");
        return { PULSE_SERVER: "unix:" + join(home, "runtime", "pulse", "native"), ALSA_CONFIG_PATH: join(home, "asound.conf") };
      },
    });
  });
  after(() => silent.close());

  test("reading a chapter says that no sound output is available and offers Read aloud again", { timeout: limit }, async () => {
    const { page, close } = await openWith(silent, { rate: 3 });
    await openPlace(page, "PSA", 117);
    await slot(page).click();
    await notice(page).filter({ hasText: noSound }).waitFor({ timeout: limit });
    await idle(page);
    assert.equal(await page.locator(".verse.playing").count(), 0);
    await close();
  });
});
