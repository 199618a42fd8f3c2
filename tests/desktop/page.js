// The page inside the real reader window, reached through WebKitGTK's own remote inspector: a reader
// started with WEBKIT_INSPECTOR_HTTP_SERVER lists its page there, and the inspector's socket runs
// script in it. Controls are found by selector and pressed with real pointer events.
"use strict";

const http = require("node:http");
const net = require("node:net");
const WebSocket = require("ws");
const h = require("./harness");

// A loopback port nobody holds now; the reader binds it at start.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Makes the reader started with `env` list its page on an inspector port of its own.
async function inspectable(env) {
  const port = await freePort();
  env.WEBKIT_INSPECTOR_HTTP_SERVER = `127.0.0.1:${port}`;
  return port;
}

function get(port, path) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: "127.0.0.1", port, path, timeout: 5000 }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (d) => (body += d));
      response.on("end", () => resolve(body));
    });
    request.on("timeout", () => request.destroy(new Error("the inspector did not answer")));
    request.on("error", reject);
  });
}

// The pages the inspector lists: their socket paths and addresses.
async function targets(port) {
  const listing = await get(port, "/").catch(() => "");
  const found = [];
  const row = /class="targeturl">([^<]*)<\/div>.*?'(\/socket\/\d+\/\d+\/WebPage)'/g;
  for (let m; (m = row.exec(listing)); ) found.push({ address: m[1], socket: m[2] });
  return found;
}

// Connects to the page the reader shows.
async function connectPage(port) {
  const target = await h.waitFor("the page in the inspector", async () =>
    (await targets(port)).find((t) => t.address.startsWith("http://127.0.0.1:")));
  const socket = new WebSocket(`ws://127.0.0.1:${port}${target.socket}`);
  const pending = new Map();
  let next = 0;
  let pageTarget = null;
  const created = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the inspector offered no page")), 10000);
    const done = () => clearTimeout(timer);
    socket.on("error", (e) => (done(), reject(e)));
    socket.on("message", (data) => {
      const message = JSON.parse(data);
      if (message.method === "Target.targetCreated") {
        pageTarget = message.params.targetInfo.targetId;
        done();
        resolve();
      } else if (message.method === "Target.dispatchMessageFromTarget") {
        const answer = JSON.parse(message.params.message);
        const waiting = pending.get(answer.id);
        pending.delete(answer.id);
        if (waiting) waiting(answer);
      }
    });
    socket.on("close", () => {
      reject(new Error("the inspector closed the connection"));
      for (const waiting of pending.values()) waiting({ error: { message: "the page went away" } });
      pending.clear();
    });
  });
  await created.catch((e) => {
    socket.terminate();
    throw e;
  });

  function call(method, params) {
    const id = ++next;
    return new Promise((resolve, reject) => {
      pending.set(id, (answer) => (answer.error ? reject(new Error(answer.error.message)) : resolve(answer.result)));
      const message = JSON.stringify({ id, method, params });
      socket.send(JSON.stringify({ id, method: "Target.sendMessageToTarget", params: { targetId: pageTarget, message } }));
    });
  }

  // Runs `fn(...args)` in the page and returns its value (awaited when it is a promise); a throw in
  // the page throws here with its message.
  async function evaluate(fn, ...args) {
    const expression = `(async () => (${fn})(...${JSON.stringify(args)}))()`;
    const started = await call("Runtime.evaluate", { expression });
    if (started.wasThrown) throw new Error(started.result.description);
    const settled = await call("Runtime.awaitPromise", { promiseObjectId: started.result.objectId, returnByValue: true });
    if (settled.wasThrown) throw new Error(`in the page: ${settled.result.description}`);
    return settled.result.value;
  }

  // Presses the first control matching `selector` with the pointer, where the page shows it.
  // With `shift`, the Shift key is held down for the click.
  async function press(window, selector, { shift = false } = {}) {
    const at = await h.waitFor(`${selector} on screen`, () =>
      evaluate((selector) => {
        const control = document.querySelector(selector);
        if (!control) return null;
        control.scrollIntoView({ block: "center" });
        const box = control.getBoundingClientRect();
        const x = Math.round(box.left + box.width / 2);
        const y = Math.round(box.top + box.height / 2);
        return control.contains(document.elementFromPoint(x, y)) && [x, y];
      }, selector));
    const click = ["mousemove", "--window", window, String(at[0]), String(at[1]), "click", "1"];
    await h.xdotool(...(shift ? ["keydown", "shift", ...click, "keyup", "shift"] : click));
  }

  return {
    address: target.address,
    evaluate,
    press,
    // Start-up is done once the side bar marks the current page; the page's own name for it.
    currentPage: () => evaluate(() => document.querySelector("#navigation [aria-current='page']")?.dataset.page ?? null),
    close: () => socket.close(),
  };
}

// A running reader of its own home, with its window found and its page reached; `prepare` may
// fill the home before the start.
async function startReader(args = [], prepare = async () => {}) {
  const home = h.makeHome();
  await prepare(home);
  const port = await inspectable(home.env);
  const reader = h.launch(args, home.env);
  try {
    const window = await h.waitFor("the reader window", () => h.someLectornaWindow(reader.pid));
    const page = await connectPage(port);
    await h.waitFor("the page started", async () => (await page.currentPage()) !== null);
    return { home, reader, window, page, port };
  } catch (e) {
    await h.stop(reader);
    home.remove();
    throw e;
  }
}

// Closes the reader's window as a user would and answers its exit.
async function closeReader({ home, reader, window, page }) {
  try {
    page.close();
    await h.closeWindow(window);
    return await h.exitOf(reader);
  } finally {
    await h.stop(reader);
    home.remove();
  }
}

module.exports = { inspectable, connectPage, startReader, closeReader };
