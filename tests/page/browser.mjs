// What the page tests drive: qr-chart-server as a child process, and a
// headless Chromium spoken to over the DevTools protocol on a pipe (the
// browser's file descriptors 3 and 4, one JSON message per NUL-ended
// piece), so that no port is opened for it and no client library is needed.
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

// Generous: a loaded machine may be slow, and nothing here measures time.
export const Patience = 20000;

// The browser named by QR_CHROMIUM, else the first Chromium on PATH.
export function findChromium() {
  if (process.env.QR_CHROMIUM) return fs.existsSync(process.env.QR_CHROMIUM) ? process.env.QR_CHROMIUM : null;
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

export function temporaryDirectory(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `qr-page-${name}-`));
}

// A running qr-chart-server on a free loopback port.
export class ChartServer {
  static async start(program, args = []) {
    const child = spawn(program, ["--port", "0", ...args], { stdio: ["ignore", "pipe", "inherit"] });
    let output = "";
    child.stdout.setEncoding("utf8");
    const firstLine = new Promise((resolve, reject) => {
      child.stdout.on("data", (piece) => {
        output += piece;
        const end = output.indexOf("\n");
        if (end >= 0) resolve(output.slice(0, end));
      });
      child.once("exit", (code) => reject(new Error(`qr-chart-server ended (${code}) before serving`)));
    });
    const line = await withTimeout(firstLine, Patience, "qr-chart-server did not say where it serves");
    // It prints ".../chart"; the page is at the root.
    return new ChartServer(child, new URL("/", line).href);
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;  // "http://127.0.0.1:PORT/"
    this.origin = new URL(base).origin;
  }

  // Stops it as its service manager would; its exit code (0 when it
  // stopped cleanly, and under the sanitizers found nothing).
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const ended = once(this.child, "exit");
      this.child.kill("SIGTERM");
      await withTimeout(ended, Patience, "qr-chart-server did not stop");
    }
    return this.child.exitCode;
  }
}

export async function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} (waited ${ms} ms)`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Headless Chromium with a profile of its own.
export class Browser {
  // language: the reader's languages, best first ("de-DE,bg"), as the
  // browser sends and tells them (Accept-Language, navigator.languages).
  static async launch(executable, { language = "en-US", extraArguments = [] } = {}) {
    const profile = temporaryDirectory("profile");
    const args = [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--password-store=basic",
      "--use-mock-keychain",
      `--user-data-dir=${profile}`,
      `--lang=${language.split(",")[0]}`,
      "--remote-debugging-pipe",
      ...extraArguments,
    ];
    // Chromium will not start as root with its sandbox; a user's browser keeps it.
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    args.push("about:blank");
    const child = spawn(executable, args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
    let errors = "";
    child.stdio[2].setEncoding("utf8");
    child.stdio[2].on("data", (piece) => {
      errors = (errors + piece).slice(-20000);
    });
    const browser = new Browser(child, profile, () => errors);
    const { userAgent } = await withTimeout(browser.send("Browser.getVersion"), Patience, "Chromium did not answer on its pipe");
    browser.userAgent = userAgent;
    browser.language = language;
    return browser;
  }

  constructor(child, profile, errors) {
    this.child = child;
    this.profile = profile;
    this.errors = errors;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    this.buffer = "";
    child.stdio[4].setEncoding("utf8");
    child.stdio[4].on("data", (piece) => this.receive(piece));
    child.once("exit", (code, signal) => {
      for (const { reject } of this.pending.values())
        reject(new Error(`Chromium ended (${code ?? signal}):\n${this.errors()}`));
      this.pending.clear();
    });
  }

  receive(piece) {
    this.buffer += piece;
    for (let end = this.buffer.indexOf("\0"); end >= 0; end = this.buffer.indexOf("\0")) {
      const message = JSON.parse(this.buffer.slice(0, end));
      this.buffer = this.buffer.slice(end + 1);
      if (message.id !== undefined) {
        const waiting = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (!waiting) continue;
        if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
        else waiting.resolve(message.result);
      } else {
        for (const listener of [...this.listeners]) listener(message);
      }
    }
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + "\0");
    });
  }

  // A new tab in a context of its own (its own cache and permissions).
  async newPage({ allowedOrigin }) {
    const { browserContextId } = await this.send("Target.createBrowserContext", { disposeOnDetach: true });
    const { targetId } = await this.send("Target.createTarget", { url: "about:blank", browserContextId });
    const { sessionId } = await this.send("Target.attachToTarget", { targetId, flatten: true });
    const page = new Page(this, sessionId, browserContextId, allowedOrigin);
    await page.setUp();
    return page;
  }

  async close() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.send("Browser.close").catch(() => {});
      const ended = once(this.child, "exit");
      try {
        await withTimeout(ended, 5000, "Chromium did not close");
      } catch {
        this.child.kill("SIGKILL");
        await ended;
      }
    }
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

const Keys = {
  Tab: { code: "Tab", windowsVirtualKeyCode: 9 },
  Enter: { code: "Enter", windowsVirtualKeyCode: 13, text: "\r" },
  " ": { code: "Space", windowsVirtualKeyCode: 32, text: " " },
  ArrowDown: { code: "ArrowDown", windowsVirtualKeyCode: 40 },
  ArrowUp: { code: "ArrowUp", windowsVirtualKeyCode: 38 },
  ArrowRight: { code: "ArrowRight", windowsVirtualKeyCode: 39 },
  ArrowLeft: { code: "ArrowLeft", windowsVirtualKeyCode: 37 },
  Backspace: { code: "Backspace", windowsVirtualKeyCode: 8 },
  a: { code: "KeyA", windowsVirtualKeyCode: 65 },
};

// One tab. Every request it makes is held by the test first: one for another
// origin than the server's is failed and kept in foreignRequests (each test
// checks leftForAnotherOrigin() is empty at its end); the others go on,
// unless a test holds them. Every answer's bytes are kept in bodies.
export class Page {
  constructor(browser, sessionId, browserContextId, allowedOrigin) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.browserContextId = browserContextId;
    this.allowedOrigin = allowedOrigin;
    this.foreignRequests = [];
    this.requests = [];  // every request the page sent: { requestId, url, status, mimeType }
    this.bodies = new Map();  // requestId: the bytes of its answer, as the page got them
    this.observedForeign = new Map();  // requestId: URL, for one not (yet) seen blocked by the page's policy
    this.blockedByPolicy = [];  // URLs the page's Content-Security-Policy stopped
    this.consoleErrors = [];
    this.holding = null;  // (url) => true to hold a request
    this.held = [];
    this.listener = (message) => {
      if (message.sessionId === this.sessionId) this.event(message.method, message.params);
    };
    browser.listeners.add(this.listener);
  }

  async setUp() {
    await this.send("Page.enable");
    await this.send("Runtime.enable");
    await this.send("Log.enable");
    await this.send("Network.enable");
    await this.send("Fetch.enable", {
      patterns: [
        { urlPattern: "*", requestStage: "Request" },
        { urlPattern: "*", requestStage: "Response" },
      ],
    });
    await this.send("Emulation.setFocusEmulationEnabled", { enabled: true });
    // The command line's --accept-lang does not reach a headless browser's
    // pages; this does, for the header and navigator.languages alike.
    await this.send("Emulation.setUserAgentOverride", {
      userAgent: this.browser.userAgent,
      acceptLanguage: this.browser.language,
    });
    await this.setViewport(1000, 900);
  }

  send(method, params = {}) {
    return this.browser.send(method, params, this.sessionId);
  }

  event(method, params) {
    if (method === "Fetch.requestPaused" && params.responseStatusCode !== undefined) {
      // An answer on its way to the page: its bytes are kept for the test.
      this.send("Fetch.getResponseBody", { requestId: params.requestId })
        .then(({ body, base64Encoded }) => this.bodies.set(params.networkId, Buffer.from(body, base64Encoded ? "base64" : "utf8")))
        .catch(() => {})
        .finally(() => this.send("Fetch.continueRequest", { requestId: params.requestId }).catch(() => {}));
    } else if (method === "Fetch.requestPaused") {
      const url = params.request.url;
      if (!isSameOrigin(url, this.allowedOrigin)) {
        this.foreignRequests.push(url);
        this.send("Fetch.failRequest", { requestId: params.requestId, errorReason: "BlockedByClient" }).catch(() => {});
      } else if (this.holding && this.holding(url)) {
        this.held.push(params);
      } else {
        this.send("Fetch.continueRequest", { requestId: params.requestId }).catch(() => {});
      }
    } else if (method === "Network.requestWillBeSent") {
      // The browser reports a request here before its policy check; one the
      // policy stops fails at once with "csp" and never leaves.
      if (!isSameOrigin(params.request.url, this.allowedOrigin) && !params.request.url.startsWith("data:"))
        this.observedForeign.set(params.requestId, params.request.url);
      this.requests.push({ requestId: params.requestId, url: params.request.url });
    } else if (method === "Network.loadingFailed") {
      if (params.blockedReason === "csp" && this.observedForeign.has(params.requestId)) {
        this.blockedByPolicy.push(this.observedForeign.get(params.requestId));
        this.observedForeign.delete(params.requestId);
      }
    } else if (method === "Network.responseReceived") {
      const request = this.requests.find((r) => r.requestId === params.requestId);
      if (request) Object.assign(request, { status: params.response.status, mimeType: params.response.mimeType });
    } else if (method === "Network.loadingFinished") {
      const request = this.requests.find((r) => r.requestId === params.requestId);
      if (request) request.finished = true;
    } else if (method === "Runtime.exceptionThrown") {
      this.consoleErrors.push(params.exceptionDetails.exception?.description ?? params.exceptionDetails.text);
    } else if (method === "Runtime.consoleAPICalled" && params.type === "error") {
      this.consoleErrors.push(params.args.map((a) => a.value ?? a.description).join(" "));
    } else if (method === "Log.entryAdded" && params.entry.level === "error" && params.entry.source !== "network") {
      // (Refusals are 400s, which the browser logs as network errors: those
      // the tests look at themselves.)
      this.consoleErrors.push(params.entry.text);
    }
  }

  // Releases one held request (oldest first) to the server.
  release(params) {
    this.held = this.held.filter((p) => p !== params);
    return this.send("Fetch.continueRequest", { requestId: params.requestId });
  }

  async setViewport(width, height, { mobile = false, scale = 1 } = {}) {
    await this.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: scale, mobile });
  }

  async goto(url) {
    const loaded = this.waitForEvent("Page.loadEventFired");
    await this.send("Page.navigate", { url });
    await loaded;
  }

  waitForEvent(name) {
    return withTimeout(
      new Promise((resolve) => {
        const listener = (message) => {
          if (message.sessionId === this.sessionId && message.method === name) {
            this.browser.listeners.delete(listener);
            resolve(message.params);
          }
        };
        this.browser.listeners.add(listener);
      }),
      Patience,
      `no ${name}`,
    );
  }

  async evaluate(expression, { userGesture = false } = {}) {
    const { result, exceptionDetails } = await this.send("Runtime.evaluate", {
      expression,
      awaitPromise: true,
      returnByValue: true,
      userGesture,
    });
    if (exceptionDetails)
      throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  }

  // Waits until the expression is true (or truthy) in the page; its value.
  async waitFor(expression, what = expression) {
    const deadline = Date.now() + Patience;
    for (;;) {
      const value = await this.evaluate(expression);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`waited in vain for ${what}`);
      await sleep(50);
    }
  }

  async press(key, { shift = false } = {}) {
    const known = Keys[key];
    if (!known) throw new Error(`no key ${key}`);
    const common = { key, code: known.code, windowsVirtualKeyCode: known.windowsVirtualKeyCode, modifiers: shift ? 8 : 0 };
    await this.send("Input.dispatchKeyEvent", { type: known.text ? "keyDown" : "rawKeyDown", ...common, text: known.text });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", ...common });
  }

  async selectAll() {
    await this.send("Input.dispatchKeyEvent", { type: "rawKeyDown", key: "a", code: "KeyA", windowsVirtualKeyCode: 65, modifiers: 2, commands: ["selectAll"] });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", key: "a", code: "KeyA", windowsVirtualKeyCode: 65, modifiers: 2 });
  }

  // Text typed where the focus is, as an input method would put it.
  async type(text) {
    await this.send("Input.insertText", { text });
  }

  async box(selector) {
    return this.evaluate(`(() => {
      const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height };
    })()`);
  }

  async click(selector) {
    await this.evaluate(`document.querySelector(${JSON.stringify(selector)}).scrollIntoView({ block: "center" })`);
    const r = await this.evaluate(`(() => {
      const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    })()`);
    for (const type of ["mousePressed", "mouseReleased"])
      await this.send("Input.dispatchMouseEvent", { type, x: r.x, y: r.y, button: "left", clickCount: 1 });
  }

  // A PNG of a part of the page, in CSS pixels times the scale.
  async screenshot(clip) {
    const { data } = await this.send("Page.captureScreenshot", {
      format: "png",
      clip: clip ? { ...clip, scale: 1 } : undefined,
      captureBeyondViewport: true,
    });
    return Buffer.from(data, "base64");
  }

  // Every request for another origin that left, or was about to.
  leftForAnotherOrigin() {
    return [...this.foreignRequests, ...this.observedForeign.values()];
  }

  async close() {
    this.browser.listeners.delete(this.listener);
    await this.browser.send("Target.disposeBrowserContext", { browserContextId: this.browserContextId }).catch(() => {});
  }
}

// Same origin as the server, or a blob: URL the page made from its answers.
export function isSameOrigin(url, origin) {
  if (url.startsWith("blob:")) url = url.slice(5);
  if (url === "about:blank") return true;
  try {
    return new URL(url).origin === origin;
  } catch {
    return false;
  }
}

// What zbarimg reads from a PNG or other picture file: the bytes of every
// symbol it finds, as stored (no character set guessed); null if none.
export function readCodes(zbarimg, file) {
  const result = spawnSync(zbarimg, ["--nodbus", "--raw", "-q", "-Sbinary", file]);
  if (result.status !== 0 || result.stdout.length === 0) return null;
  return result.stdout;
}
