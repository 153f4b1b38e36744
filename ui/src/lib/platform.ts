/** "windows" on Windows, "linux" on Linux, else "macos". */
export function platformOf(userAgent: string): "windows" | "linux" | "macos" {
  if (/windows/i.test(userAgent)) return "windows";
  if (/linux/i.test(userAgent) && !/android/i.test(userAgent)) return "linux";
  return "macos";
}
