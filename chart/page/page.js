// The service's page: a form over /qr and nothing else. Every picture it
// shows is what a GET of /qr answered, and the address it offers to copy is
// that very request, so what the page can do, a URL can do. Addresses are
// relative ("qr?..."), so the page works wherever a proxy puts the service
// (at /qr-service/ it asks /qr-service/qr?...).
"use strict";

(() => {
  // Every text the page shows, in each language it speaks. {name} marks a
  // value put in when shown.
  const Texts = {
    en: {
      title: "QR code",
      heading: "QR code",
      intro: "Type a text or a web address and its code appears beside it. The picture comes from this " +
        "service's /qr address, which you can copy for a wiki, a mail or a script.",
      text: "Text or web address",
      textHint: "Several lines and any alphabet are fine.",
      size: "Size",
      pixels: "(pixels)",
      margin: "Margin",
      modules: "(modules)",
      level: "Error correction",
      levelL: "L (7 %)",
      levelM: "M (15 %)",
      levelQ: "Q (25 %)",
      levelH: "H (30 %)",
      levelHint: "How much of the code may be soiled or covered and still read. More takes a larger code.",
      dark: "Code colour",
      light: "Background colour",
      darkPicker: "Code colour: choose",
      lightPicker: "Background colour: choose",
      colourHint: "Hex digits RRGGBB, or RRGGBBAA with opacity.",
      transparent: "Transparent background",
      format: "Format",
      result: "The code",
      downloadAs: "Download {file}",
      copyPicture: "Copy picture",
      copyAddress: "Copy address",
      address: "Address of this code",
      addressHint: "Put it in a wiki, a mail or a script: it gives this very picture.",
      empty: "Type a text, and its code appears here.",
      refused: "The service cannot draw this code:",
      unreachable: "The service did not answer. Is it running?",
      pictureAlt: "QR code of the text",
      lowContrast: "The colours differ too little (contrast {ratio} : 1): phones may not read this code. " +
        "Choose colours with a contrast of at least 3 : 1.",
      inverted: "The code is lighter than its background: many phones cannot read such a code.",
      pictureCopied: "The picture is on the clipboard.",
      addressCopied: "The address is on the clipboard.",
      copyFailed: "The browser did not allow copying ({reason}).",
      noClipboard: "This browser copies pictures only from a secure (https) page: download it instead.",
    },
    bg: {
      title: "QR код",
      heading: "QR код",
      intro: "Напишете текст или уеб адрес и кодът му се появява до него. Изображението идва от адреса /qr " +
        "на тази услуга, който можете да копирате за уики, писмо или скрипт.",
      text: "Текст или уеб адрес",
      textHint: "Може на няколко реда и на всяка азбука.",
      size: "Размер",
      pixels: "(пиксела)",
      margin: "Поле",
      modules: "(модула)",
      level: "Ниво на корекция",
      levelL: "L (7 %)",
      levelM: "M (15 %)",
      levelQ: "Q (25 %)",
      levelH: "H (30 %)",
      levelHint: "Колко от кода може да е зацапано или закрито и той пак да се чете. Повече иска по-голям код.",
      dark: "Цвят на кода",
      light: "Цвят на фона",
      darkPicker: "Цвят на кода: избор",
      lightPicker: "Цвят на фона: избор",
      colourHint: "Шестнадесетични цифри RRGGBB или RRGGBBAA с непрозрачност.",
      transparent: "Прозрачен фон",
      format: "Формат",
      result: "Кодът",
      downloadAs: "Изтегли {file}",
      copyPicture: "Копирай изображението",
      copyAddress: "Копирай адреса",
      address: "Адрес на този код",
      addressHint: "Сложете го в уики, писмо или скрипт: той дава точно това изображение.",
      empty: "Напишете текст и кодът му ще се появи тук.",
      refused: "Услугата не може да направи този код:",
      unreachable: "Услугата не отговори. Работи ли?",
      pictureAlt: "QR код на текста",
      lowContrast: "Цветовете се различават твърде малко (контраст {ratio} : 1): телефоните може да не " +
        "прочетат този код. Изберете цветове с контраст поне 3 : 1.",
      inverted: "Кодът е по-светъл от фона си: много телефони не могат да прочетат такъв код.",
      pictureCopied: "Изображението е копирано.",
      addressCopied: "Адресът е копиран.",
      copyFailed: "Браузърът не позволи копирането ({reason}).",
      noClipboard: "Този браузър копира изображения само от защитена (https) страница: изтеглете го.",
    },
  };

  // Long enough to wait out a burst of typing, short enough to feel at once.
  const DebounceMs = 250;
  // Below this ratio of relative luminances (the measure WCAG uses for text)
  // phone cameras in ordinary light start to miss modules.
  const MinimumContrast = 3;
  const HexColour = /^[0-9a-f]{6}([0-9a-f]{2})?$/;

  // The first of the reader's languages that the page speaks, else English.
  function chooseLanguage(languages) {
    for (const tag of languages) {
      const primary = String(tag).toLowerCase().split("-")[0];
      if (Object.hasOwn(Texts, primary)) return primary;
    }
    return "en";
  }

  const language = chooseLanguage(navigator.languages?.length ? navigator.languages : [navigator.language ?? "en"]);
  const texts = Texts[language];

  function say(key, values = {}) {
    return texts[key].replace(/\{(\w+)\}/g, (_, name) => values[name]);
  }

  const ui = {
    form: document.getElementById("settings"),
    text: document.getElementById("text"),
    size: document.getElementById("size"),
    margin: document.getElementById("margin"),
    level: document.getElementById("level"),
    darkPicker: document.getElementById("dark-picker"),
    dark: document.getElementById("dark"),
    lightPicker: document.getElementById("light-picker"),
    light: document.getElementById("light"),
    transparent: document.getElementById("transparent"),
    formatSvg: document.getElementById("format-svg"),
    preview: document.getElementById("preview"),
    picture: document.getElementById("picture"),
    message: document.getElementById("message"),
    warning: document.getElementById("warning"),
    download: document.getElementById("download"),
    copyPicture: document.getElementById("copy-picture"),
    copyAddress: document.getElementById("copy-address"),
    done: document.getElementById("done"),
    address: document.getElementById("address"),
  };

  function translate() {
    document.documentElement.lang = language;
    document.title = texts.title;
    for (const element of document.querySelectorAll("[data-text]")) element.textContent = texts[element.dataset.text];
    for (const element of document.querySelectorAll("[data-label]"))
      element.setAttribute("aria-label", texts[element.dataset.label]);
  }

  // --- what to ask /qr -------------------------------------------------------

  function hexOf(value) {
    return value.trim().replace(/^#/, "").toLowerCase();
  }

  // The form's values as /qr's parameters, as typed: the service alone
  // judges them, and its reason is what the reader sees.
  function currentSettings() {
    return {
      text: ui.text.value,
      size: ui.size.value.trim(),
      margin: ui.margin.value.trim(),
      ecLevel: ui.level.value,
      dark: hexOf(ui.dark.value),
      light: ui.transparent.checked ? "ffffff00" : hexOf(ui.light.value),
      format: ui.formatSvg.checked ? "svg" : "png",
    };
  }

  function addressOf(settings) {
    return "qr?" + new URLSearchParams(settings).toString();
  }

  function fileNameOf(settings) {
    return "qr." + settings.format;
  }

  // --- contrast --------------------------------------------------------------

  function channelsOf(hex) {
    const match = HexColour.exec(hex);
    if (!match) return null;
    const rgb = parseInt(hex.slice(0, 6), 16);
    return { r: rgb >> 16, g: (rgb >> 8) & 255, b: rgb & 255, a: match[1] ? parseInt(match[1], 16) / 255 : 1 };
  }

  function over(top, bottom) {
    const mix = (t, b) => t * top.a + b * (1 - top.a);
    return { r: mix(top.r, bottom.r), g: mix(top.g, bottom.g), b: mix(top.b, bottom.b), a: 1 };
  }

  // WCAG 2's relative luminance of an sRGB colour.
  function luminance(colour) {
    const linear = (value) => {
      const v = value / 255;
      return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
  }

  // A transparent background is judged as white, the usual page; the dark
  // modules as they look over the background.
  function contrastWarning(settings) {
    const dark = channelsOf(settings.dark);
    const light = channelsOf(settings.light);
    if (!dark || !light) return "";
    const ground = over(light, { r: 255, g: 255, b: 255, a: 1 });
    const ink = over(dark, ground);
    const inkLuminance = luminance(ink);
    const groundLuminance = luminance(ground);
    const ratio = (Math.max(inkLuminance, groundLuminance) + 0.05) / (Math.min(inkLuminance, groundLuminance) + 0.05);
    if (ratio < MinimumContrast) {
      const shown = (Math.floor(ratio * 10) / 10).toLocaleString(language, { minimumFractionDigits: 1 });
      return say("lowContrast", { ratio: shown });
    }
    // Most readers look for dark modules on a light ground.
    if (inkLuminance > groundLuminance) return say("inverted");
    return "";
  }

  function updateWarning(settings) {
    const warning = contrastWarning(settings);
    ui.warning.textContent = warning;
    ui.warning.hidden = warning === "";
  }

  // --- asking and showing ----------------------------------------------------

  let timer = 0;
  let latest = 0;  // the number of the newest request; only its answer is shown
  let inFlight = null;  // the AbortController of the request on its way
  let shown = null;  // the picture on show: { settings, blob, objectUrl }

  function setActions(enabled) {
    ui.download.disabled = ui.copyPicture.disabled = ui.copyAddress.disabled = !enabled;
  }

  function clearPicture() {
    if (shown) URL.revokeObjectURL(shown.objectUrl);
    shown = null;
    ui.picture.hidden = true;
    ui.picture.removeAttribute("src");
    ui.address.value = "";
    ui.download.textContent = say("downloadAs", { file: fileNameOf(currentSettings()) });
    setActions(false);
  }

  function showMessage(text, kind) {
    ui.message.textContent = text;
    ui.message.className = "message " + kind;
  }

  function showPicture(settings, address, blob) {
    const previous = shown;
    shown = { settings, blob, objectUrl: URL.createObjectURL(blob) };
    ui.picture.src = shown.objectUrl;
    ui.picture.alt = texts.pictureAlt;
    ui.picture.hidden = false;
    showMessage("", "");
    ui.address.value = new URL(address, document.baseURI).href;
    ui.download.textContent = say("downloadAs", { file: fileNameOf(settings) });
    setActions(true);
    if (previous) URL.revokeObjectURL(previous.objectUrl);
  }

  async function requestCode() {
    const settings = currentSettings();
    const number = ++latest;
    inFlight?.abort();
    inFlight = null;
    if (settings.text === "") {
      ui.preview.removeAttribute("aria-busy");
      clearPicture();
      showMessage(texts.empty, "hint");
      return;
    }
    const controller = new AbortController();
    inFlight = controller;
    ui.preview.setAttribute("aria-busy", "true");
    const address = addressOf(settings);
    let blob = null;
    let refusal = null;
    try {
      const response = await fetch(address, { signal: controller.signal, credentials: "same-origin" });
      if (response.ok) blob = await response.blob();
      else refusal = (await response.text()).trim() || `${response.status} ${response.statusText}`;
    } catch (error) {
      if (error.name === "AbortError") return;
    }
    // An answer that comes after a newer request was made is dropped, however
    // it went: the newer one's answer is the one to show.
    if (number !== latest) return;
    inFlight = null;
    ui.preview.removeAttribute("aria-busy");
    if (blob) {
      showPicture(settings, address, blob);
      return;
    }
    clearPicture();
    if (refusal) showMessage(texts.refused + " " + refusal, "refusal");
    else showMessage(texts.unreachable, "refusal");
  }

  function settingsChanged() {
    ui.done.textContent = "";
    updateWarning(currentSettings());
    clearTimeout(timer);
    timer = setTimeout(requestCode, DebounceMs);
  }

  // --- actions ---------------------------------------------------------------

  function download() {
    if (!shown) return;
    const link = document.createElement("a");
    link.href = shown.objectUrl;
    link.download = fileNameOf(shown.settings);
    document.body.append(link);
    link.click();
    link.remove();
  }

  // Image editors, office programs and chats take PNG from the clipboard;
  // for an SVG on show the same code is asked of /qr as PNG.
  async function copyPicture() {
    if (!shown) return;
    if (!navigator.clipboard?.write || typeof ClipboardItem === "undefined") {
      ui.done.textContent = texts.noClipboard;
      return;
    }
    const { settings, blob } = shown;
    const png = settings.format === "png"
      ? Promise.resolve(blob)
      : fetch(addressOf({ ...settings, format: "png" }), { credentials: "same-origin" }).then((response) =>
          response.ok ? response.blob() : Promise.reject(new Error(`${response.status} ${response.statusText}`)));
    try {
      await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
      ui.done.textContent = texts.pictureCopied;
    } catch (error) {
      ui.done.textContent = say("copyFailed", { reason: error.message || error.name });
    }
  }

  // The clipboard interface needs a secure page (https, or this machine);
  // elsewhere the address is copied the old way, by selecting it.
  async function copyAddress() {
    const address = ui.address.value;
    if (!address) return;
    try {
      if (!navigator.clipboard?.writeText) throw new Error("no clipboard");
      await navigator.clipboard.writeText(address);
    } catch {
      ui.address.select();
      const copied = document.execCommand("copy");
      ui.copyAddress.focus();
      if (!copied) {
        ui.done.textContent = say("copyFailed", { reason: "execCommand" });
        return;
      }
    }
    ui.done.textContent = texts.addressCopied;
  }

  // --- wiring ----------------------------------------------------------------

  // A colour has a picker and a field of hex digits; each follows the other.
  // The picker's listener runs before the form's, which then asks for the code.
  function linkColour(picker, field) {
    picker.addEventListener("input", () => {
      field.value = picker.value.slice(1);
    });
    field.addEventListener("input", () => {
      const hex = hexOf(field.value);
      if (HexColour.test(hex)) picker.value = "#" + hex.slice(0, 6);
    });
    const hex = hexOf(field.value);
    if (HexColour.test(hex)) picker.value = "#" + hex.slice(0, 6);
  }

  function followTransparency() {
    ui.light.disabled = ui.lightPicker.disabled = ui.transparent.checked;
  }

  translate();
  linkColour(ui.darkPicker, ui.dark);
  linkColour(ui.lightPicker, ui.light);
  ui.transparent.addEventListener("input", followTransparency);
  ui.form.addEventListener("input", settingsChanged);
  ui.form.addEventListener("submit", (event) => event.preventDefault());
  ui.download.addEventListener("click", download);
  ui.copyPicture.addEventListener("click", copyPicture);
  ui.copyAddress.addEventListener("click", copyAddress);

  // A browser going back to the page may have kept what was typed.
  followTransparency();
  updateWarning(currentSettings());
  requestCode();
})();
