// The service's page in a real browser: headless Chromium against a running
// qr-chart-server, driven as a person would (clicks, keys, typing), with what
// it shows read back from the browser's own screenshots by zbarimg.
//
// Every request the page makes passes the test first; one for another origin
// than the server's fails the test it happens in.
//
//   QR_CHART_SERVER  the qr-chart-server to run (required)
//   QR_ZBARIMG       zbarimg; QR_PNGTOOL pngtool (decodes screenshots)
//   QR_NGINX         nginx, for the test under a proxy's prefix (else skipped)
//   QR_DEPLOY_DIR    docs/deploy, where that proxy's example lives
//   QR_CHROMIUM      the browser, else the first chromium on PATH
//
// Without a browser or zbarimg every test is skipped (exit 77), saying so.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Browser, ChartServer, Patience, findChromium, readCodes, temporaryDirectory, withTimeout } from "./browser.mjs";

const SkipCode = 77;
const chromium = findChromium();
const zbarimg = process.env.QR_ZBARIMG;
const pngtool = process.env.QR_PNGTOOL;
const serverProgram = process.env.QR_CHART_SERVER;
if (!serverProgram) throw new Error("QR_CHART_SERVER must name the qr-chart-server to test");
if (!chromium) {
  console.log("SKIP: no Chromium found (set QR_CHROMIUM, or install Debian's chromium: scripts/install-deps)");
  process.exit(SkipCode);
}
for (const [name, value] of [["zbarimg (zbar-tools)", zbarimg], ["pngtool", pngtool]]) {
  if (!value || !fs.existsSync(value)) {
    console.log(`SKIP: ${name} not found`);
    process.exit(SkipCode);
  }
}

const work = temporaryDirectory("work");
process.on("exit", () => fs.rmSync(work, { recursive: true, force: true }));

// A server, a browser and a tab on the page; afterwards, the checks that hold
// in every test: no request for another origin, no script error.
async function withPage(body, { language = "en-US", url = null, allowErrors = false, server = null } = {}) {
  const ownServer = server ?? (await ChartServer.start(serverProgram));
  const browser = await Browser.launch(chromium, { language });
  const pageUrl = url ?? ownServer.base;
  const page = await browser.newPage({ allowedOrigin: new URL(pageUrl).origin });
  try {
    await page.goto(pageUrl);
    await page.waitFor(`document.getElementById("message").textContent !== ""`, "the page's script to start");
    await body(page, ownServer, browser);
    assert.deepEqual(page.leftForAnotherOrigin(), [], "requests for another origin");
    if (!allowErrors) {
      assert.deepEqual(page.blockedByPolicy, [], "requests the page's policy had to stop");
      assert.deepEqual(page.consoleErrors, [], "errors in the page");
    }
  } finally {
    await page.close();
    await browser.close();
    if (!server) assert.equal(await ownServer.stop(), 0, "qr-chart-server's exit code");
  }
}

// Replaces the value of a field by typing, as a person selects and types over it.
async function typeInto(page, selector, text) {
  await page.click(selector);
  await page.selectAll();
  if (text === "") await page.press("Backspace");
  else await page.type(text);
}

// Waits for the picture of this text to be on show; the /qr request it came from.
async function waitForPicture(page, text) {
  await page.waitFor(
    `(() => {
      const picture = document.getElementById("picture");
      const address = document.getElementById("address").value;
      return !picture.hidden && picture.complete && picture.naturalWidth > 0 && address !== "" &&
        new URL(address).searchParams.get("text") === ${JSON.stringify(text)};
    })()`,
    `the picture of ${JSON.stringify(text.slice(0, 40))}`,
  );
  return page.evaluate(`document.getElementById("address").value`);
}

// The picture as the browser shows it, cut from its screenshot.
async function pictureShot(page) {
  const box = await page.box("#picture");
  const clip = { x: Math.floor(box.x), y: Math.floor(box.y), width: Math.ceil(box.width), height: Math.ceil(box.height) };
  return page.screenshot(clip);
}

let files = 0;
function writeTemporary(name, bytes) {
  const file = path.join(work, `${files++}-${name}`);
  fs.writeFileSync(file, bytes);
  return file;
}

// What zbarimg reads from the picture on show, as UTF-8 text.
async function readShownCode(page) {
  const codes = readCodes(zbarimg, writeTemporary("shown.png", await pictureShot(page)));
  return codes === null ? null : codes.toString("utf8");
}

// The pixels of a PNG, decoded by our own pngtool.
function decodePng(png) {
  const file = writeTemporary("decode.png", png);
  const pam = `${file}.pam`;
  const result = spawnSync(pngtool, ["dump", file, pam]);
  assert.equal(result.status, 0, `pngtool dump: ${result.stderr}`);
  const bytes = fs.readFileSync(pam);
  const end = bytes.indexOf("ENDHDR\n") + 7;
  const head = bytes.subarray(0, end).toString("latin1");
  const width = Number(/WIDTH (\d+)/.exec(head)[1]);
  const height = Number(/HEIGHT (\d+)/.exec(head)[1]);
  return { width, height, rgba: bytes.subarray(end) };
}

// The colours covering at least a tenth of a picture, as "rrggbb".
function mainColours(png) {
  const { width, height, rgba } = decodePng(png);
  const counts = new Map();
  for (let i = 0; i < width * height * 4; i += 4) {
    const hex = [rgba[i], rgba[i + 1], rgba[i + 2]].map((v) => v.toString(16).padStart(2, "0")).join("");
    counts.set(hex, (counts.get(hex) ?? 0) + 1);
  }
  return [...counts].filter(([, n]) => n >= (width * height) / 10).map(([hex]) => hex).sort();
}

function qrRequests(page) {
  return page.requests.filter((r) => new URL(r.url).pathname.endsWith("/qr"));
}

async function fetchBytes(url) {
  const response = await fetch(url);
  return { status: response.status, type: response.headers.get("content-type"), bytes: Buffer.from(await response.arrayBuffer()) };
}

const state = (expression) => `(() => { const $ = (id) => document.getElementById(id); return ${expression}; })()`;

// --- the tests ---------------------------------------------------------------

test("TypedTextAppearsAsACodeThatReadsBack", async () => {
  await withPage(async (page, server) => {
    const text = "Здравей, свят!\nПоръчка № 42\nhttps://example.com/menu?table=7&lang=bg";
    await page.click("#text");
    // Typed in three pieces, the line breaks as keys would put them.
    for (const piece of text.split(/(?<=\n)/)) await page.type(piece);
    const address = await waitForPicture(page, text);
    assert.equal(await readShownCode(page), text);

    // The address offered is absolute, on the server, and gives these very bytes.
    assert.ok(address.startsWith(`${server.base}qr?`), address);
    const last = qrRequests(page).at(-1);
    assert.equal(last.url, address);
    const shown = page.bodies.get(last.requestId);
    const direct = await fetchBytes(address);
    assert.equal(direct.status, 200);
    assert.equal(direct.type, "image/png");
    assert.ok(shown.equals(direct.bytes), "the page shows what /qr answers for the address it offers");
    const parameters = Object.fromEntries(new URL(address).searchParams);
    assert.deepEqual(parameters, {
      text, size: "300", margin: "4", ecLevel: "M", dark: "000000", light: "ffffff", format: "png",
    });
    assert.deepEqual(mainColours(await pictureShot(page)), ["000000", "ffffff"]);
  });
});

test("LevelColoursAndFormatReachTheService", async () => {
  await withPage(async (page) => {
    const text = "https://example.com/колко-цвята";
    await page.click("#text");
    await page.type(text);
    await waitForPicture(page, text);

    // Each change is a new picture whose address carries it, and which reads back.
    const steps = [
      { what: "level H", act: () => page.evaluate(state(`($("level").value = "H", $("level").dispatchEvent(new Event("input", { bubbles: true })))`)), expect: { ecLevel: "H" } },
      { what: "dark by hex", act: () => typeInto(page, "#dark", "1B5E20"), expect: { dark: "1b5e20" }, colours: ["1b5e20", "ffffff"] },
      { what: "light by hex", act: () => typeInto(page, "#light", "#fff8e1"), expect: { light: "fff8e1" }, colours: ["1b5e20", "fff8e1"] },
      { what: "SVG", act: () => page.click("#format-svg"), expect: { format: "svg" }, colours: ["1b5e20", "fff8e1"], type: "image/svg+xml" },
      { what: "margin", act: () => typeInto(page, "#margin", "8"), expect: { margin: "8" } },
      { what: "size", act: () => typeInto(page, "#size", "420"), expect: { size: "420" }, width: 420 },
      { what: "transparent", act: () => page.click("#transparent"), expect: { light: "ffffff00" }, checkerboard: true },
      { what: "PNG again", act: () => page.click("#format-png"), expect: { format: "png" }, type: "image/png", checkerboard: true },
    ];
    for (const step of steps) {
      const before = qrRequests(page).length;
      await step.act();
      await page.waitFor(state(`new URL($("address").value || "http://x/").searchParams.get(${JSON.stringify(Object.keys(step.expect)[0])}) === ${JSON.stringify(Object.values(step.expect)[0])} && !$("picture").hidden && $("picture").complete`), step.what);
      assert.ok(qrRequests(page).length > before, `${step.what}: a new request`);
      const last = qrRequests(page).at(-1);
      if (step.type) assert.equal(last.mimeType, step.type, step.what);
      assert.equal(await readShownCode(page), text, step.what);
      const shot = await pictureShot(page);
      if (step.colours) assert.deepEqual(mainColours(shot), step.colours, step.what);
      if (step.checkerboard) assert.ok(mainColours(shot).includes("dfe2e7"), `${step.what}: the checkerboard shows through`);
      if (step.width) assert.equal(await page.evaluate(state(`$("picture").naturalWidth`)), step.width);
      assert.equal(await page.evaluate(state(`$("download").textContent`)), `Download qr.${new URL(last.url).searchParams.get("format")}`);
    }
    // The colour picker follows the hex field.
    assert.equal(await page.evaluate(state(`$("dark-picker").value`)), "#1b5e20");
    // A transparent background takes the background's colour out of play.
    assert.equal(await page.evaluate(state(`$("light").disabled && $("light-picker").disabled`)), true);
  });
});

test("ARefusalShowsTheServicesReason", async () => {
  await withPage(async (page) => {
    await page.click("#text");
    await page.type("short");
    await waitForPicture(page, "short");
    const cases = [
      // 2332 bytes: one more than level M holds.
      { field: "#text", value: "ж".repeat(1166), reason: "text is too long for error correction level M" },
      { field: "#dark", value: "12345", reason: "dark must be a hex colour RRGGBB or RRGGBBAA" },
      { field: "#size", value: "1001", reason: "size must be 1 to 1000 pixels" },
      { field: "#size", value: "20", reason: "size 20 is too small" },
      { field: "#light", value: "000000", reason: "dark and light are the same colour" },
    ];
    const good = { "#text": "short", "#dark": "000000", "#size": "300", "#light": "ffffff" };
    for (const c of cases) {
      await typeInto(page, c.field, c.value);
      await page.waitFor(state(`$("message").textContent.includes(${JSON.stringify(c.reason)})`), c.reason);
      // In place of the picture, with nothing to download or copy.
      assert.equal(await page.evaluate(state(`$("picture").hidden`)), true, c.reason);
      assert.equal(await page.evaluate(state(`$("download").disabled && $("copy-picture").disabled && $("copy-address").disabled`)), true);
      // The very line the service answered, after the page's own words.
      const last = qrRequests(page).at(-1);
      const answer = await fetchBytes(last.url);
      assert.equal(answer.status, 400);
      assert.equal(await page.evaluate(state(`$("message").textContent`)), `The service cannot draw this code: ${answer.bytes.toString("utf8").trim()}`);
      await typeInto(page, c.field, good[c.field]);
      await waitForPicture(page, "short");
      await page.waitFor(state(`$("message").textContent === ""`), "the reason to go");
    }
    // Emptied, the page asks nothing and says what to do.
    const before = qrRequests(page).length;
    await typeInto(page, "#text", "");
    await page.waitFor(state(`$("message").textContent === "Type a text, and its code appears here."`));
    await sleep(600);
    assert.equal(qrRequests(page).length, before);
    assert.equal(await page.evaluate(state(`$("picture").hidden && $("address").value === ""`)), true);
  });
});

test("WarnsWhenTheColoursAreHardToRead", async () => {
  await withPage(async (page) => {
    await page.click("#text");
    await page.type("contrast");
    const cases = [
      { dark: "000000", light: "ffffff", transparent: false, warning: "" },
      { dark: "1b5e20", light: "fff8e1", transparent: false, warning: "" },
      { dark: "777777", light: "999999", transparent: false, warning: "too little (contrast 1.5 : 1)" },
      { dark: "0000ff", light: "ff0000", transparent: false, warning: "too little (contrast 2.1 : 1)" },
      { dark: "ffffff", light: "000000", transparent: false, warning: "lighter than its background" },
      { dark: "ffff00", light: "1b1b1b", transparent: false, warning: "lighter than its background" },
      // Transparent: judged on white.
      { dark: "000000", light: "000000", transparent: true, warning: "" },
      { dark: "eeeeee", light: "000000", transparent: true, warning: "too little" },
      // Translucent modules: as they look over the background.
      { dark: "00000033", light: "ffffff", transparent: false, warning: "too little" },
    ];
    for (const c of cases) {
      const transparent = await page.evaluate(state(`$("transparent").checked`));
      if (transparent !== c.transparent) await page.click("#transparent");
      if (!c.transparent) await typeInto(page, "#light", c.light);
      await typeInto(page, "#dark", c.dark);
      const shown = await page.evaluate(state(`$("warning").hidden ? "" : $("warning").textContent`));
      if (c.warning === "") assert.equal(shown, "", JSON.stringify(c));
      else assert.ok(shown.includes(c.warning), `${JSON.stringify(c)}: ${shown}`);
    }
  });
});

test("DownloadGivesAFileThatReadsBack", async () => {
  await withPage(async (page, _server, browser) => {
    const downloads = temporaryDirectory("downloads");
    try {
      await browser.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, browserContextId: page.browserContextId });
      const text = "Изтегли ме: https://example.com/qr?x=1";
      await page.click("#text");
      await page.type(text);
      for (const format of ["png", "svg"]) {
        await page.click(`#format-${format}`);
        await page.waitFor(state(`new URL($("address").value || "http://x/").searchParams.get("format") === "${format}"`));
        const address = await waitForPicture(page, text);
        await page.click("#download");
        const file = path.join(downloads, `qr.${format}`);
        const expected = (await fetchBytes(address)).bytes;
        const deadline = Date.now() + Patience;
        while (!(fs.existsSync(file) && fs.readFileSync(file).equals(expected))) {
          assert.ok(Date.now() < deadline, `qr.${format} was not downloaded whole (${fs.readdirSync(downloads)})`);
          await sleep(50);
        }
        if (format === "png") {
          assert.equal(readCodes(zbarimg, file)?.toString("utf8"), text);
        } else {
          assert.ok(expected.toString("utf8").includes("<svg"), "an SVG");
          const rsvg = spawnSync("rsvg-convert", ["-o", `${file}.png`, file]);
          if (rsvg.status === 0) assert.equal(readCodes(zbarimg, `${file}.png`)?.toString("utf8"), text);
        }
      }
    } finally {
      fs.rmSync(downloads, { recursive: true, force: true });
    }
  });
});

test("CopiesThePictureAndItsAddress", async () => {
  await withPage(async (page, server, browser) => {
    await browser.send("Browser.grantPermissions", {
      origin: server.origin,
      browserContextId: page.browserContextId,
      permissions: ["clipboardReadWrite", "clipboardSanitizedWrite"],
    });
    const text = "Копирай ме\nhttps://example.com/";
    await page.click("#text");
    await page.type(text);
    for (const format of ["png", "svg"]) {
      await page.click(`#format-${format}`);
      await page.waitFor(state(`new URL($("address").value || "http://x/").searchParams.get("format") === "${format}"`));
      const address = await waitForPicture(page, text);

      await page.click("#copy-address");
      await page.waitFor(state(`$("done").textContent === "The address is on the clipboard."`));
      assert.equal(await page.evaluate(`navigator.clipboard.readText()`), address);

      await page.click("#copy-picture");
      await page.waitFor(state(`$("done").textContent === "The picture is on the clipboard."`));
      // Always as PNG, which image editors and chats take.
      const copied = await page.evaluate(`(async () => {
        const [item] = await navigator.clipboard.read();
        const blob = await item.getType("image/png");
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let binary = "";
        for (const byte of bytes) binary += String.fromCharCode(byte);
        return { types: item.types, png: btoa(binary) };
      })()`);
      assert.ok(copied.types.includes("image/png"), copied.types.join());
      const png = Buffer.from(copied.png, "base64");
      assert.equal(readCodes(zbarimg, writeTemporary("copied.png", png))?.toString("utf8"), text, format);
    }
  });
});

// The controls a keyboard can reach, in document order; a group of radio
// buttons is one stop (its checked one), as browsers make it.
const FocusableNow = state(`[...document.querySelectorAll("input, select, textarea, button, a[href]")]
  .filter((e) => !e.disabled && !e.closest("[hidden]") && (e.type !== "radio" || e.checked))
  .map((e) => e.id)`);

test("KeyboardAloneReachesAndWorksEveryControl", async () => {
  await withPage(async (page, _server, browser) => {
    const downloads = temporaryDirectory("downloads");
    await browser.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, browserContextId: page.browserContextId });
    const focused = () => page.evaluate(`document.activeElement?.id ?? ""`);
    const tab = async (expected, options) => {
      await page.press("Tab", options);
      assert.equal(await focused(), expected);
    };
    try {
      const text = "Само с клавиатура\nKeyboard only";
      await tab("text");
      await page.type("Само с клавиатура\n");
      await page.type("Keyboard only");
      await tab("size");
      await page.selectAll();
      await page.type("240");
      await tab("margin");
      await page.press("ArrowUp");
      await tab("level");
      await page.press("ArrowDown");
      assert.equal(await page.evaluate(state(`$("level").value`)), "Q");
      await tab("dark-picker");
      await tab("dark");
      await page.selectAll();
      await page.type("0d47a1");
      await tab("light-picker");
      await tab("light");
      await tab("transparent");
      await page.press(" ");
      assert.equal(await page.evaluate(state(`$("transparent").checked`)), true);
      await tab("format-png");
      await page.press("ArrowRight");
      assert.equal(await focused(), "format-svg");
      assert.equal(await page.evaluate(state(`$("format-svg").checked`)), true);
      const address = await waitForPicture(page, text);
      assert.deepEqual(Object.fromEntries(new URL(address).searchParams), {
        text, size: "240", margin: "5", ecLevel: "Q", dark: "0d47a1", light: "ffffff00", format: "svg",
      });
      await tab("download");
      await page.press("Enter");
      const expected = (await fetchBytes(address)).bytes;
      const file = path.join(downloads, "qr.svg");
      const deadline = Date.now() + Patience;
      while (!(fs.existsSync(file) && fs.readFileSync(file).equals(expected))) {
        assert.ok(Date.now() < deadline, "Enter on Download saved no qr.svg");
        await sleep(50);
      }
      await tab("copy-picture");
      await tab("copy-address");
      await tab("address");
      await tab("copy-address", { shift: true });
      await page.press(" ");
      await page.waitFor(state(`$("done").textContent === "The address is on the clipboard."`));

      // Once round the whole page: every control that is there to use.
      await page.evaluate(`document.activeElement.blur()`);
      const stops = [];
      for (let i = 0; i < 40; i++) {
        await page.press("Tab");
        const id = await focused();
        if (stops.includes(id)) break;
        if (id) stops.push(id);
      }
      // (It starts after the element that had the focus; the order is a ring.)
      const focusable = await page.evaluate(FocusableNow);
      const start = stops.indexOf(focusable[0]);
      assert.deepEqual([...stops.slice(start), ...stops.slice(0, start)], focusable);
      // The focus is always seen.
      await page.click("#size");
      await page.press("Tab");
      assert.notEqual(await page.evaluate(`getComputedStyle(document.activeElement).outlineStyle`), "none");
    } finally {
      fs.rmSync(downloads, { recursive: true, force: true });
    }
  });
});

// The name a screen reader says for each control, from the browser's own
// accessibility tree.
async function accessibleNames(page) {
  await page.send("Accessibility.enable");
  await page.send("DOM.enable");
  const { root } = await page.send("DOM.getDocument", { depth: -1 });
  const names = {};
  for (const id of await page.evaluate(state(`[...document.querySelectorAll("input, select, textarea, button")].map((e) => e.id)`))) {
    const { nodeId } = await page.send("DOM.querySelector", { nodeId: root.nodeId, selector: `#${id}` });
    const { nodes } = await page.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
    names[id] = nodes[0]?.name?.value ?? "";
  }
  return names;
}

test("SpeaksEnglishOrBulgarianByTheBrowsersLanguage", async () => {
  const bulgarian = {
    "label[for=text]": "Текст или уеб адрес",
    "label[for=size]": "Размер (пиксела)",
    "label[for=margin]": "Поле (модула)",
    "label[for=level]": "Ниво на корекция",
    "label[for=dark]": "Цвят на кода",
    "label[for=light]": "Цвят на фона",
    "label[for=transparent]": "Прозрачен фон",
    ".formats legend": "Формат",
    "#download": "Изтегли qr.png",
    "#copy-picture": "Копирай изображението",
    "#copy-address": "Копирай адреса",
  };
  const english = {
    "label[for=text]": "Text or web address",
    "label[for=level]": "Error correction",
    "label[for=transparent]": "Transparent background",
    "#download": "Download qr.png",
    "#copy-picture": "Copy picture",
  };
  const cases = [
    { language: "bg", lang: "bg", texts: bulgarian },
    { language: "bg-BG", lang: "bg", texts: bulgarian },
    { language: "de-DE,bg", lang: "bg", texts: bulgarian },
    { language: "en-GB,bg", lang: "en", texts: english },
    { language: "fr-FR", lang: "en", texts: english },
  ];
  for (const c of cases) {
    await withPage(async (page) => {
      assert.equal(await page.evaluate(`document.documentElement.lang`), c.lang, c.language);
      for (const [selector, expected] of Object.entries(c.texts))
        assert.equal(await page.evaluate(`document.querySelector(${JSON.stringify(selector)}).textContent`), expected, `${c.language} ${selector}`);
      // Every text is there in this language, and every control has a name.
      const empty = await page.evaluate(`[...document.querySelectorAll("[data-text]")].filter((e) => e.textContent.trim() === "").map((e) => e.dataset.text)`);
      assert.deepEqual(empty, [], c.language);
      for (const [id, name] of Object.entries(await accessibleNames(page))) assert.notEqual(name.trim(), "", `${c.language}: #${id} has no name`);
      if (c.lang === "bg") {
        await page.click("#text");
        await page.type("х".repeat(3000));
        await page.waitFor(`document.getElementById("message").textContent.startsWith("Услугата не може да направи този код: text is too long")`);
      }
    }, { language: c.language });
  }
});

test("OnlyTheServersOriginIsAsked", async () => {
  const elsewhere = await ChartServer.start(serverProgram);
  try {
    await withPage(async (page) => {
      await page.click("#text");
      await page.type("same origin");
      await waitForPicture(page, "same origin");
      // Everything the page asked for: itself, its two files, and /qr.
      const paths = new Set(page.requests.filter((r) => !r.url.startsWith("blob:")).map((r) => new URL(r.url).pathname));
      assert.deepEqual([...paths].sort(), ["/", "/page.css", "/page.js", "/qr"]);

      // Its policy stops what a script or markup slipped into it would fetch
      // from another origin (another server here, on another loopback name).
      const foreign = `http://localhost:${new URL(elsewhere.base).port}/qr?text=x`;
      const blocked = await page.evaluate(`(async () => {
        const violations = [];
        document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
        const image = document.createElement("img");
        image.src = ${JSON.stringify(foreign)};
        document.body.append(image);
        let fetched = "no";
        try { await fetch(${JSON.stringify(foreign)}); fetched = "yes"; } catch { }
        const style = document.createElement("link");
        style.rel = "stylesheet";
        style.href = ${JSON.stringify(foreign)};
        document.head.append(style);
        const inline = document.createElement("script");
        inline.textContent = "window.inlineRan = true";
        document.body.append(inline);
        await new Promise((resolve) => setTimeout(resolve, 300));
        return { violations: [...new Set(violations)].sort(), fetched, inlineRan: window.inlineRan === true };
      })()`);
      assert.deepEqual(blocked, { violations: ["connect-src", "img-src", "script-src-elem", "style-src-elem"], fetched: "no", inlineRan: false });
      assert.ok(page.blockedByPolicy.includes(foreign), page.blockedByPolicy.join());
    }, { allowErrors: true });
  } finally {
    assert.equal(await elsewhere.stop(), 0);
  }
});

async function untilHeld(page, what) {
  const deadline = Date.now() + Patience;
  while (page.held.length === 0) {
    assert.ok(Date.now() < deadline, `${what} was never made`);
    await sleep(20);
  }
}

test("ALateAnswerNeverReplacesANewerOne", async () => {
  await withPage(async (page) => {
    // The first request is held at the browser until the second is answered.
    page.holding = (url) => url.includes("text=first");
    await page.click("#text");
    await page.type("first");
    await untilHeld(page, "the first request");
    page.holding = null;
    await page.selectAll();
    await page.type("second");
    await waitForPicture(page, "second");
    const [first] = page.held;
    await page.release(first).catch(() => {});  // the page may have given up on it
    await sleep(500);
    assert.equal(await page.evaluate(state(`new URL($("address").value).searchParams.get("text")`)), "second");
    assert.equal(await readShownCode(page), "second");

    // A refusal that comes late does not replace a newer picture either.
    page.holding = (url) => url.includes("size=5000");
    await typeInto(page, "#size", "5000");
    await untilHeld(page, "the refused request");
    page.holding = null;
    await typeInto(page, "#size", "200");
    await page.waitFor(state(`$("picture").naturalWidth === 200`));
    await page.release(page.held[0]).catch(() => {});
    await sleep(500);
    assert.equal(await page.evaluate(state(`$("message").textContent`)), "");
    assert.equal(await page.evaluate(state(`$("picture").naturalWidth`)), 200);
  });
});

test("ABurstOfTypingIsOneRequest", async () => {
  await withPage(async (page) => {
    await page.click("#text");
    await page.type("x");
    await waitForPicture(page, "x");
    const before = qrRequests(page).length;
    // Twenty keystrokes in one go, no time passing between them: one request.
    await page.evaluate(state(`(() => {
      for (const c of "-abcdefghijklmnopqrs") {
        $("text").value += c;
        $("text").dispatchEvent(new InputEvent("input", { bubbles: true, data: c, inputType: "insertText" }));
      }
    })()`));
    await waitForPicture(page, "x-abcdefghijklmnopqrs");
    await sleep(600);
    assert.equal(qrRequests(page).length - before, 1);
  });
});

test("FitsAPhonesWidth", async () => {
  await withPage(async (page) => {
    await page.setViewport(360, 740, { mobile: true, scale: 2 });
    await page.goto(await page.evaluate("location.href"));
    await page.click("#text");
    await page.type("На телефона");
    await waitForPicture(page, "На телефона");
    const layout = await page.evaluate(`(() => {
      const wide = [...document.querySelectorAll("body *")]
        .filter((e) => !e.closest("[hidden]") && e.getBoundingClientRect().right > innerWidth + 0.5)
        .map((e) => e.id || e.dataset.text || e.tagName);
      const small = [...document.querySelectorAll("input, select, textarea")]
        .filter((e) => parseFloat(getComputedStyle(e).fontSize) < 16).map((e) => e.id);
      return { scrolls: document.documentElement.scrollWidth > innerWidth, wide, small,
               picture: document.getElementById("picture").getBoundingClientRect().width, width: innerWidth };
    })()`);
    assert.equal(layout.scrolls, false, "no sideways scrolling");
    assert.deepEqual(layout.wide, [], "nothing wider than the screen");
    assert.deepEqual(layout.small, [], "fields phones would zoom into");
    assert.ok(layout.picture <= layout.width && layout.picture > layout.width / 2, JSON.stringify(layout));
    // Scaled to the screen, the code still reads.
    assert.equal(await readShownCode(page), "На телефона");
  });
});

// nginx in the foreground with the prefix example of docs/deploy in front of
// one server.
async function startNginx(server) {
  const nginx = process.env.QR_NGINX;
  const example = path.join(process.env.QR_DEPLOY_DIR ?? "", "nginx-qr-service-prefix.conf");
  const dir = temporaryDirectory("nginx");
  const port = await freePort();
  const upstream = new URL(server.base).host;
  const snippet = fs.readFileSync(example, "utf8");
  assert.ok(snippet.includes("127.0.0.1:8081"), "the example's upstream");
  fs.writeFileSync(path.join(dir, "nginx.conf"), `daemon off;
master_process off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  server {
    listen 127.0.0.1:${port};
    ${snippet.replaceAll("127.0.0.1:8081", upstream)}
  }
}
`);
  const child = spawn(nginx, ["-p", dir, "-c", path.join(dir, "nginx.conf")], { stdio: ["ignore", "ignore", "inherit"] });
  const deadline = Date.now() + Patience;
  for (;;) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/qr-service/healthz`)).ok) break;
    } catch {
      // not yet listening
    }
    if (child.exitCode !== null || Date.now() > deadline)
      throw new Error(`nginx did not start: ${fs.existsSync(`${dir}/error.log`) ? fs.readFileSync(`${dir}/error.log`, "utf8") : ""}`);
    await sleep(50);
  }
  return {
    base: `http://127.0.0.1:${port}/`,
    async stop() {
      child.kill("SIGTERM");
      if (child.exitCode === null) await withTimeout(once(child, "exit"), Patience, "nginx did not stop");
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

test("WorksBehindNginxUnderAPrefix", async (t) => {
  if (!process.env.QR_NGINX || !fs.existsSync(process.env.QR_NGINX)) {
    t.skip("nginx is not installed (scripts/install-deps installs it)");
    return;
  }
  const server = await ChartServer.start(serverProgram);
  const proxy = await startNginx(server);
  try {
    // Without its slash the prefix is sent on to the page.
    const bare = await fetch(`${proxy.base}qr-service`, { redirect: "manual" });
    assert.equal(bare.status, 301);
    assert.equal(new URL(bare.headers.get("location"), proxy.base).pathname, "/qr-service/");

    await withPage(async (page) => {
      const text = "Зад nginx: https://intranet.example.org/";
      await page.click("#text");
      await page.type(text);
      const address = await waitForPicture(page, text);
      assert.ok(address.startsWith(`${proxy.base}qr-service/qr?`), address);
      assert.equal(await readShownCode(page), text);
      const paths = new Set(page.requests.filter((r) => !r.url.startsWith("blob:")).map((r) => new URL(r.url).pathname));
      assert.deepEqual([...paths].sort(), ["/qr-service/", "/qr-service/page.css", "/qr-service/page.js", "/qr-service/qr"]);
      assert.equal((await fetchBytes(address)).status, 200);
    }, { url: `${proxy.base}qr-service/`, server });
  } finally {
    await proxy.stop();
    assert.equal(await server.stop(), 0);
  }
});
