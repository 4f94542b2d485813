// The README's picture of the page: a qr-chart-server and headless Chromium,
// a text typed and a colour chosen, the whole page as a PNG.
//   node tests/page/page_screenshot.mjs SERVER OUT.png [LANGUAGE] [WIDTH]
// e.g. node tests/page/page_screenshot.mjs build/tools/chart-server/qr-chart-server docs/page.png
import fs from "node:fs";

import { Browser, ChartServer, findChromium } from "./browser.mjs";

const [program, out, language = "en-US", width = "1000"] = process.argv.slice(2);
if (!program || !out) {
  console.error("usage: node page_screenshot.mjs QR-CHART-SERVER OUT.png [LANGUAGE] [WIDTH]");
  process.exit(2);
}
const chromium = findChromium();
if (!chromium) {
  console.error("no Chromium found (set QR_CHROMIUM)");
  process.exit(1);
}
const server = await ChartServer.start(program);
const browser = await Browser.launch(chromium, { language });
try {
  const page = await browser.newPage({ allowedOrigin: server.origin });
  const phone = Number(width) < 600;
  await page.setViewport(Number(width), phone ? 800 : 760, { mobile: phone, scale: phone ? 2 : 1 });
  await page.goto(server.base);
  await page.click("#text");
  await page.type("Добре дошли в екипа!\nhttps://wiki.example.org/onboarding");
  await page.click("#dark");
  await page.selectAll();
  await page.type("0d47a1");
  await page.waitFor(`(() => {
    const picture = document.getElementById("picture");
    return !picture.hidden && picture.complete && new URL(document.getElementById("address").value).searchParams.get("dark") === "0d47a1";
  })()`);
  await page.evaluate(`document.activeElement.blur()`);
  const height = await page.evaluate(`Math.ceil(document.documentElement.scrollHeight)`);
  fs.writeFileSync(out, await page.screenshot({ x: 0, y: 0, width: Number(width), height }));
  await page.close();
} finally {
  await browser.close();
  await server.stop();
}
