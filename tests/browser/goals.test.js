// The companion's Goals & reminders view against the real host, whose systemd user manager is the
// fake systemctl: the goals form and its rule, the reminder form through the reminder API, the test
// reminder, and what the view does when the host refuses.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { test, setUp, openWith, storedOnce, text } from "./harness.js";

const limit = { timeout: 120000 };
const fakeSystemctl = fileURLToPath(new URL("../fakes/systemctl", import.meta.url));
const library = [{ book: "PSA", chapter: 23, verse: 1, title: "The Lord my shepherd", reflection: "R", action: "A", prayer: "P" }];

let fixture;
let manager; // the fake systemctl's folder: its calls, and the verbs told to fail
before(async () => {
  manager = await mkdtemp(join(tmpdir(), "lectorna-systemctl-"));
  // No display: the test reminder's dialog process ends at once instead of showing itself.
  fixture = await setUp(undefined, { env: { LECTORNA_SYSTEMCTL: fakeSystemctl, FAKE_SYSTEMCTL: manager, DISPLAY: "", WAYLAND_DISPLAY: "" } });
});
after(async () => {
  await fixture.close();
  await rm(manager, { recursive: true, force: true });
});

const reminderFile = () => join(fixture.dataDir, "reminder.json");
const storedReminder = async () => readFile(reminderFile(), "utf8").catch(() => null);
const managerCalls = async () => (await readFile(join(manager, "calls"), "utf8").catch(() => "")).trim().split("\n").filter(Boolean);
const failing = (verbs) => (verbs.length ? writeFile(join(manager, "fail"), verbs.join("\n") + "\n") : rm(join(manager, "fail"), { force: true }));

async function reset() {
  await rm(reminderFile(), { force: true });
  await rm(join(manager, "calls"), { force: true });
  await failing([]);
}

// The page on `stored`, on the Goals & reminders view.
async function goals(stored = {}, { prepare } = {}) {
  const session = await openWith(fixture, stored, {
    prepare: async (page) => {
      await page.route("**/devotions.json", (route) => route.fulfill({ json: library }));
      if (prepare) await prepare(page);
    },
  });
  await session.page.locator("#navigation [data-page='companion']").click();
  await session.page.locator(".tablist [data-view='goals']").click();
  await session.page.locator("#reminder-form").waitFor();
  return session;
}

async function notice(page, message) {
  try {
    await page.locator("#notice:not([hidden])", { hasText: message }).waitFor({ timeout: 10000 });
  } catch (error) {
    throw new Error(`no notice "${message}"; the notice reads "${await page.locator("#notice").textContent()}"`);
  }
}
const field = (page, name) => page.locator(`#reminder-form [name='${name}']`);

// Submits through the page's own dispatcher without the browser's form validation, as a value
// that passes it and still breaks the rule would arrive.
const submitUnchecked = (page, form) =>
  page.locator(`#${form}`).evaluate((element) => element.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));

describe("the view", () => {
  test("shows both forms with the stored goals and the host's reminder settings", limit, async () => {
    await reset();
    await writeFile(reminderFile(), '{"enabled":true,"time":"21:45"}\n');
    const { page, close } = await goals({ companion: { dailyGoal: 5, weeklyGoal: 30 } });
    assert.equal(await text(page, ".section-head h1"), "Daily Companion");
    assert.equal(await page.locator(".tablist [aria-pressed='true']").getAttribute("data-view"), "goals");
    assert.deepEqual(await page.locator(".grid-two > .companion-card h2").allTextContents(), ["Reading goals", "Reading reminder"]);
    const goalForm = page.locator("#companion-goal-form.settings-form");
    assert.deepEqual(await goalForm.locator("label").allTextContents(), ["Chapters per day", "Chapters per week"]);
    const inputs = await goalForm.locator("input").evaluateAll((all) => all.map((i) => [i.name, i.type, i.min, i.max, i.required, i.value]));
    assert.deepEqual(inputs, [["daily", "number", "1", "20", true, "5"], ["weekly", "number", "1", "140", true, "30"]]);
    assert.equal(await goalForm.locator("[type='submit']").textContent(), "Save goals");

    assert.equal(await text(page, "#reminder-form"), " Enable daily reminderReminder timeSave reminderTest reminder");
    assert.equal(await text(page, ".companion-card p.muted"), "Your desktop can show a daily reminder while you're signed in, even when this app is closed.");
    assert.equal(await page.locator("#reminder-form .reminder-toggle [name='enabled']").isChecked(), true);
    assert.equal(await field(page, "time").inputValue(), "21:45");
    assert.equal(await field(page, "time").getAttribute("type"), "time");
    assert.equal(await page.locator("#reminder-form [data-action='reminder-test']").textContent(), "Test reminder");
    await close();
  });

  test("settings the host cannot read replace the whole view, and the sidebar starts over at Today", limit, async () => {
    await reset();
    await writeFile(reminderFile(), '{"enabled":true,"time":"25:00"}\n');
    const { page, close } = await openWith(fixture, {}, { prepare: (p) => p.route("**/devotions.json", (route) => route.fulfill({ json: library })) });
    await page.locator("#navigation [data-page='companion']").click();
    await page.locator(".tablist [data-view='goals']").click();
    await page.locator("#content .error[role='alert']").waitFor();
    assert.equal(await text(page, "#content"), "Reading reminder settings could not be opened.");
    await page.locator("#navigation [data-page='companion']").click();
    await page.locator(".tablist [data-view='today'][aria-pressed='true']").waitFor();
    await page.locator(".companion-card h2", { hasText: "The Lord my shepherd" }).waitFor();
    await close();
  });

  test("a render overtaken while the settings load writes nothing", limit, async () => {
    await reset();
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const { page, close } = await openWith(fixture, {}, {
      prepare: async (p) => {
        await p.route("**/devotions.json", (route) => route.fulfill({ json: library }));
        await p.route("**/api/reminder", async (route) => {
          await held;
          await route.continue();
        });
      },
    });
    await page.locator("#navigation [data-page='companion']").click();
    await page.locator(".tablist [data-view='goals']").click();
    await page.locator("#content .loading", { hasText: "Opening reading preferences…" }).waitFor();
    await page.locator("#navigation [data-page='settings']").click();
    await page.locator("#settings-form").waitFor();
    const reply = page.waitForResponse("**/api/reminder");
    release();
    await reply;
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await page.locator("#reminder-form").count(), 0);
    assert.equal(await page.locator("#settings-form").count(), 1);
    await close();
  });
});

describe("the goals form", () => {
  // Daily, weekly, and whether the rule takes them.
  const cases = [
    ["20", "1", true],
    ["1", "140", true],
    ["21", "3", false],
    ["3", "0", false],
    ["3", "141", false],
    ["2.5", "21", false],
    ["", "21", false],
  ];

  test("keeps goals inside the rule, refuses the rest with a notice and changes nothing", limit, async () => {
    await reset();
    const { page, close } = await goals({ companion: { dailyGoal: 4, weeklyGoal: 28, days: { "2026-01-01": { complete: true, reflection: "" } } } });
    let expected = { dailyGoal: 4, weeklyGoal: 28 };
    for (const [daily, weekly, taken] of cases) {
      await page.locator("[name='daily']").fill(daily);
      await page.locator("[name='weekly']").fill(weekly);
      const renders = await page.evaluate(() => renderID);
      await submitUnchecked(page, "companion-goal-form");
      await notice(page, taken ? "Reading goals saved." : "Enter valid daily and weekly chapter goals.");
      if (taken) expected = { dailyGoal: Number(daily), weeklyGoal: Number(weekly) };
      const { dailyGoal, weeklyGoal } = await page.evaluate(() => state.companion);
      assert.deepEqual({ dailyGoal, weeklyGoal }, expected, `${daily} / ${weekly}`);
      assert.equal(await page.evaluate(() => renderID), renders, "the page is not drawn again");
      await page.evaluate(() => (ui.notice.hidden = true));
    }
    const stored = await storedOnce(fixture, (s) => s.companion && s.companion.weeklyGoal === 140);
    assert.deepEqual(stored.companion, { ...expected, days: { "2026-01-01": { complete: true, reflection: "" } } });

    // The browser's own validation stops a value out of range before the page sees it.
    await page.locator("[name='daily']").fill("21");
    await page.getByRole("button", { name: "Save goals" }).click();
    assert.equal(await page.locator("[name='daily']").evaluate((input) => input.validity.rangeOverflow), true);
    assert.equal(await page.locator("#notice").isHidden(), true);
    await close();
  });

  test("the Today view measures against the saved goals", limit, async () => {
    await reset();
    const { page, close } = await goals();
    await page.locator("[name='daily']").fill("2");
    await page.locator("[name='weekly']").fill("9");
    await page.getByRole("button", { name: "Save goals" }).click();
    await notice(page, "Reading goals saved.");
    await page.locator(".tablist [data-view='today']").click();
    await page.locator(".goal-tile").first().waitFor();
    assert.deepEqual(await page.locator(".goal-tile strong").allTextContents(), ["0 / 2", "0 / 9", "0"]);
    await close();
  });

  test("a refused save shows the host's message and keeps the goals for the next save", limit, async () => {
    await reset();
    const { page, close } = await goals();
    await page.route("**/api/state", (route) => route.fulfill({ status: 500, contentType: "text/plain", body: "Could not save reading data\n" }), { times: 1 });
    await page.locator("[name='daily']").fill("7");
    await page.getByRole("button", { name: "Save goals" }).click();
    await notice(page, "Could not save reading data");
    assert.equal(await page.evaluate(() => state.companion.dailyGoal), 7);
    await page.locator("[name='weekly']").fill("70");
    await page.getByRole("button", { name: "Save goals" }).click();
    const stored = await storedOnce(fixture, (s) => s.companion && s.companion.weeklyGoal === 70);
    assert.deepEqual([stored.companion.dailyGoal, stored.companion.weeklyGoal], [7, 70]);
    await close();
  });
});

describe("the reminder form", () => {
  test("turns the reminder on and off through the host, which keeps it apart from the reading data", limit, async () => {
    await reset();
    const { page, close } = await goals();
    const bodies = [];
    page.on("request", (request) => request.method() === "PUT" && request.url().endsWith("/api/reminder") && bodies.push(request.postData()));
    assert.equal(await field(page, "enabled").isChecked(), false);
    assert.equal(await field(page, "time").inputValue(), "07:00");

    await field(page, "enabled").check();
    await field(page, "time").fill("08:30");
    await page.getByRole("button", { name: "Save reminder" }).click();
    await notice(page, "Daily reading reminder saved.");
    assert.equal(await storedReminder(), '{"enabled":true,"time":"08:30"}\n');
    assert.ok((await managerCalls()).some((call) => /^--user (enable|restart|start)\b.*\.timer/.test(call)), "the timer is started");

    // Each visit reads the host again.
    await page.locator(".tablist [data-view='today']").click();
    await page.locator(".tablist [data-view='goals']").click();
    await page.locator("#reminder-form").waitFor();
    assert.equal(await field(page, "enabled").isChecked(), true);
    assert.equal(await field(page, "time").inputValue(), "08:30");

    await field(page, "enabled").uncheck();
    await page.getByRole("button", { name: "Save reminder" }).click();
    await notice(page, "Daily reminder turned off.");
    assert.equal(await storedReminder(), '{"enabled":false,"time":"08:30"}\n');
    assert.deepEqual(bodies.map((body) => JSON.parse(body)), [{ enabled: true, time: "08:30" }, { enabled: false, time: "08:30" }]);
    assert.equal(bodies[1], '{"enabled":false,"time":"08:30"}');

    const stored = await storedOnce(fixture, () => true);
    assert.equal(stored === null || !("reminder" in stored), true, "the reading data holds no reminder");
    await close();
  });

  test("a refused save puts back what the host keeps before the host's message is shown", limit, async () => {
    await reset();
    await writeFile(reminderFile(), '{"enabled":false,"time":"06:15"}\n');
    const { page, close } = await goals();
    const refusals = [
      // The user manager cannot take the timer.
      [() => failing(["enable", "restart", "start", "daemon-reload"]), async () => {
        await field(page, "enabled").check();
        await field(page, "time").fill("09:00");
        await page.getByRole("button", { name: "Save reminder" }).click();
      }, "systemd could not save the reminder. Check that the systemd user manager is running for your account."],
      // A time the host refuses, past the browser's own check.
      [() => failing([]), async () => {
        await field(page, "enabled").check();
        await field(page, "time").fill("");
        await submitUnchecked(page, "reminder-form");
      }, "Choose a valid reminder time."],
    ];
    for (const [arrange, act, message] of refusals) {
      await arrange();
      // The form must show the stored settings by the time the message appears.
      const seen = page.evaluate(() => new Promise((resolve) => {
        new MutationObserver((_, observer) => {
          if (ui.notice.hidden) return;
          observer.disconnect();
          const form = document.getElementById("reminder-form");
          resolve({ notice: ui.notice.textContent, enabled: form.elements.enabled.checked, time: form.elements.time.value, disabled: form.querySelector("[type='submit']").disabled });
        }).observe(ui.notice, { attributes: true, childList: true, characterData: true, subtree: true });
      }));
      await act();
      assert.deepEqual(await seen, { notice: message, enabled: false, time: "06:15", disabled: false }, message);
      assert.equal(await storedReminder(), '{"enabled":false,"time":"06:15"}\n');
      await page.evaluate(() => (ui.notice.hidden = true));
    }
    await close();
  });

  test("the save button is off while its request runs, and a refusal after leaving changes only the notice", limit, async () => {
    await reset();
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const { page, close } = await goals();
    await page.route("**/api/reminder", async (route) => {
      if (route.request().method() === "PUT") await held;
      await route.continue();
    });
    await failing(["enable", "restart", "start", "daemon-reload"]);
    await field(page, "enabled").check();
    await page.getByRole("button", { name: "Save reminder" }).click();
    assert.equal(await page.getByRole("button", { name: "Save reminder" }).isDisabled(), true);
    await page.locator("#navigation [data-page='home']").click();
    await page.locator(".hero").waitFor();
    const home = await page.locator("#content").innerHTML();
    release();
    await notice(page, "systemd could not save the reminder.");
    assert.equal(await page.locator("#content").innerHTML(), home);
    await close();
  });
});

describe("the test reminder", () => {
  test("asks the host once however often it is pressed, and says so", limit, async () => {
    await reset();
    const { page, close } = await goals();
    let posts = 0;
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/api/reminder/test", async (route) => {
      posts += 1;
      await held;
      await route.continue();
    });
    const control = page.locator("[data-action='reminder-test']");
    await control.click();
    await control.click({ force: true });
    assert.equal(await control.isDisabled(), true);
    release();
    await notice(page, "Test reminder requested.");
    assert.equal(posts, 1);
    assert.equal(await control.isEnabled(), true);
    await close();
  });

  test("a failed test shows the host's text and the button works again", limit, async () => {
    await reset();
    const { page, close } = await goals();
    // The host's own answer when it cannot start the reminder's process, which it always can here.
    await page.route("**/api/reminder/test", (route) => route.fulfill({ status: 500, contentType: "text/plain", body: "Linux could not open the test reminder.\n" }));
    await page.getByRole("button", { name: "Test reminder" }).click();
    await notice(page, "Linux could not open the test reminder.");
    assert.equal(await page.getByRole("button", { name: "Test reminder" }).isEnabled(), true);
    await close();
  });
});
