// Shared set-up for the browser tests: the real host on loopback with its own data folder,
// Debian's Chromium driven headless, and a record of page errors and content-policy violations.
import { spawn } from "node:child_process";
import { mkdtemp, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { test as nodeTest } from "node:test";
import { chromium } from "playwright-core";
import axe from "axe-core";
import { startSound } from "./sound.js";

const repository = fileURLToPath(new URL("../../", import.meta.url));
export const hostPath = process.env.LECTORNA_HOST || join(repository, "build/app/lectorna");
// The same host over its embedded files less some editions, as a build without their tables serves it.
const hostWithout = join(dirname(hostPath), "../tests/fixtures/lectorna_without");
const startLimit = 15000;
const stopLimit = 5000;
const testLimit = 120000; // a failure guard, never a speed expectation

// node:test's `test` with the failure guard: Node 18 has no --test-timeout, so the limit is given here.
export function test(name, options, fn) {
  if (typeof options === "function") [options, fn] = [{}, options];
  return nodeTest(name, { timeout: testLimit, ...options }, fn);
}

export const launchOptions = {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
};

export function launchBrowser() {
  return chromium.launch(launchOptions);
}

// A fresh data home, optionally holding a reading.json (an object is written as JSON, a string as is).
export async function dataHome(stored) {
  const home = await mkdtemp(join(tmpdir(), "lectorna-browser-"));
  const dataDir = join(home, "Orvane", "Lectorna", "Data");
  await mkdir(dataDir, { recursive: true });
  if (stored !== undefined) {
    await writeFile(join(dataDir, "reading.json"), typeof stored === "string" ? stored : JSON.stringify(stored));
  }
  return { home, dataDir };
}

// Starts `lectorna --serve` on the given data home, with `env` added to its environment; resolves
// once it has printed its base address.
export async function startHost(home, env = {}, without = []) {
  const runtime = join(home, "runtime");
  await mkdir(runtime, { recursive: true, mode: 0o700 });
  const [program, args] = without.length ? [hostWithout, without] : [hostPath, ["--serve"]];
  const child = spawn(program, args, {
    env: { ...process.env, XDG_DATA_HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: runtime, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let errors = "";
  child.stderr.on("data", (chunk) => (errors += chunk));
  const base = await new Promise((resolve, reject) => {
    let output = "";
    const timer = setTimeout(() => fail(new Error("host printed no address")), startLimit);
    const fail = (error) => {
      clearTimeout(timer);
      child.kill("SIGKILL");
      reject(new Error(`${error.message}; stderr: ${errors}`));
    };
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`host exited with ${code}`)));
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const end = output.indexOf("\n");
      if (end < 0) return;
      clearTimeout(timer);
      child.removeAllListeners("exit");
      resolve(output.slice(0, end));
    });
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return {
    base,
    pid: child.pid,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      process.kill(child.pid, "SIGTERM");
      const timer = setTimeout(() => process.kill(child.pid, "SIGKILL"), stopLimit);
      await exited;
      clearTimeout(timer);
    },
  };
}

export async function storedState(dataDir) {
  return JSON.parse(await readFile(join(dataDir, "reading.json"), "utf8"));
}

// One host and one browser for a test file; each test opens its own context. With `sound`, the
// host plays into a PulseAudio null sink of the test's own; `env` goes to the host, and `prepare`
// may put files into the data home before the host starts and give it environment to add.
// `without` names editions the host is to serve as a build that found no table for them.
export async function setUp(stored, { sound = false, env = {}, prepare, without = [] } = {}) {
  const { home, dataDir } = await dataHome(stored);
  let host;
  let browser;
  let speaker;
  try {
    if (sound) {
      const runtime = join(home, "runtime");
      await mkdir(runtime, { recursive: true, mode: 0o700 });
      speaker = await startSound(runtime);
    }
    if (prepare) env = { ...env, ...((await prepare(home)) || {}) };
    host = await startHost(home, env, without);
    browser = await launchBrowser();
  } catch (error) {
    if (host) await host.stop();
    if (speaker) await speaker.stop();
    await rm(home, { recursive: true, force: true });
    throw error;
  }
  const fixture = {
    home,
    dataDir,
    host,
    browser,
    async restartHost() {
      await fixture.host.stop();
      fixture.host = await startHost(home, env, without);
    },
    async close() {
      await browser.close();
      await fixture.host.stop();
      if (speaker) await speaker.stop();
      await rm(home, { recursive: true, force: true });
    },
  };
  return fixture;
}

// Opens the page in a new context. `prepare` runs before navigation (routes, clock); `permissions`
// are granted to the page's origin (the clipboard).
export async function openPage(fixture, { viewport = { width: 1160, height: 810 }, colorScheme = "light", prepare, wait = true, hash = "", permissions = [] } = {}) {
  const context = await fixture.browser.newContext({ viewport, colorScheme, acceptDownloads: true, permissions });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && /Content[- ]Security[- ]Policy/i.test(message.text())) problems.push(`console: ${message.text()}`);
  });
  await page.exposeFunction("reportViolation", (text) => problems.push(`violation: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      window.reportViolation(`${event.violatedDirective} ${event.blockedURI} ${event.sourceFile}:${event.lineNumber}`);
    });
  });
  if (prepare) await prepare(page);
  await page.goto(fixture.host.base + hash);
  if (wait) await ready(page);
  return {
    page,
    context,
    problems,
    async close() {
      await context.close();
      assert.deepEqual(problems, [], "the page raised errors or content-policy violations");
    },
  };
}

// Writes the document through the host, as the page itself would.
export function putState(page, document) {
  return page.evaluate(async (body) => {
    const response = await fetch("api/state", { method: "PUT", headers: { "Content-Type": "application/json" }, body });
    if (response.status !== 204) throw new Error(await response.text());
  }, JSON.stringify(document));
}

// Opens the page on its own stored document: written through the host, then loaded afresh.
export async function openWith(fixture, stored, options = {}) {
  const session = await openPage(fixture, options);
  await putState(session.page, stored);
  await session.page.reload();
  await ready(session.page);
  return session;
}

// The stored document once `done` holds for it; the page's writes are not awaited by the tests.
export async function storedOnce(fixture, done) {
  for (let tries = 0; ; tries += 1) {
    const stored = await storedState(fixture.dataDir).catch(() => null);
    if ((stored && done(stored)) || tries === 50) return stored;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export const text = (page, selector) => page.locator(selector).first().textContent();

// Start-up is done once the sidebar has its current entry.
export function ready(page) {
  return page.waitForSelector("#navigation [aria-current='page']");
}

export const content = (page) => page.locator("#content");

// axe-core's WCAG A and AA violations inside the elements matching `selectors`, each as its rule
// and the elements it names. The engine goes in through the debugging protocol, not as a script
// of the page, so the content policy neither blocks it nor reports it.
export async function accessibilityViolations(page, selectors) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axe.source);
  return page.evaluate(async (include) => {
    const result = await window.axe.run({ include: include.map((selector) => [selector]) }, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] } });
    return result.violations.map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(" ")).join(", ")}`);
  }, selectors);
}
