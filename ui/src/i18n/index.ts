import i18next from "i18next";
import { en } from "./en";
import { zh } from "./zh";

export type UiLanguage = "zh" | "en";
/** The language setting: one of the two, or the browser's. */
export type LanguageChoice = "auto" | "zh" | "en";

export const LANGUAGE_STORAGE_KEY = "tessary:language";

export const textTables: Record<UiLanguage, Record<string, string>> = { zh, en };

const i18n = i18next.createInstance();

/** The browser's language, as navigator reports it; undefined when it reports none. */
function browserLanguage(): string | undefined {
  if (typeof navigator === "undefined") return undefined;
  return navigator.language || (navigator.languages && navigator.languages[0]) || undefined;
}

export function resolveLanguage(choice: LanguageChoice, browser: string | undefined = browserLanguage()): UiLanguage {
  if (choice === "zh") return "zh";
  if (choice === "en") return "en";
  const tag = (browser || "en").replace("_", "-").toLowerCase();
  return tag.startsWith("zh") ? "zh" : "en";
}

// The choice is kept in browser storage; a storage that fails reads as nothing and skips the write.
function readStoredChoice(): string | null {
  try {
    return window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    return null;
  }
}

function storeChoice(choice: LanguageChoice): void {
  try {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, choice);
  } catch {
    // storage disabled, full or denied
  }
}

export function storedLanguageChoice(): LanguageChoice {
  const value = readStoredChoice();
  return value === "zh" || value === "en" ? value : "auto";
}

export function currentLanguage(): UiLanguage {
  return (i18n.language || "").startsWith("zh") ? "zh" : "en";
}

function setDocumentLanguage(): void {
  if (typeof document !== "undefined") document.documentElement.lang = currentLanguage();
}

/** Initialises the text lookup; safe to call more than once. */
export function initI18n(language: UiLanguage = resolveLanguage(storedLanguageChoice())): void {
  if (!i18n.isInitialized) {
    i18n.init({
      resources: { zh: { translation: zh }, en: { translation: en } },
      lng: language,
      fallbackLng: "en",
      keySeparator: false,
      nsSeparator: false,
      interpolation: { escapeValue: false },
      returnNull: false,
      initAsync: false,
      showSupportNotice: false,
    } as Parameters<typeof i18n.init>[0]);
  }
  setDocumentLanguage();
}

export function joinTextList(items: readonly unknown[]): string {
  return items.map((item) => String(item)).join(currentLanguage() === "zh" ? "、" : ", ");
}

// texts without values, by language: a page renders hundreds of them on every entry
const plainTexts = new Map<string, Map<string, string>>();

export function uiText(key: string, values?: Record<string, unknown>): string {
  if (!i18n.isInitialized) initI18n();
  if (!values) {
    let texts = plainTexts.get(i18n.language);
    if (!texts) plainTexts.set(i18n.language, (texts = new Map()));
    let text = texts.get(key);
    if (text === undefined) texts.set(key, (text = i18n.t(key)));
    return text;
  }
  const prepared: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(values)) {
    prepared[name] = Array.isArray(value) ? joinTextList(value) : value;
  }
  return i18n.t(key, prepared);
}

export async function applyLanguage(choice: LanguageChoice): Promise<void> {
  storeChoice(choice);
  if (!i18n.isInitialized) initI18n(resolveLanguage(choice));
  await i18n.changeLanguage(resolveLanguage(choice));
  setDocumentLanguage();
}

export function onLanguageChanged(callback: (language: string) => void): () => void {
  i18n.on("languageChanged", callback);
  return () => i18n.off("languageChanged", callback);
}
