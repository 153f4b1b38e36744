import { uiText } from "@/i18n";

// What a blank output folder means: with a default folder set in Settings, that folder by name;
// without one, the Tessary folder in the system's Downloads folder.
const chosen = (folder: string | null | undefined) => folder?.trim() || null;

export function outputDirectoryHint(defaultFolder: string | null | undefined): string {
  const folder = chosen(defaultFolder);
  return folder ? uiText("common.outputDirectoryHintChosen", { folder }) : uiText("common.outputDirectoryHint");
}

export function musicOutputPlaceholder(defaultFolder: string | null | undefined): string {
  const folder = chosen(defaultFolder);
  return folder
    ? uiText("music.outputDirectory.placeholderChosen", { folder })
    : uiText("music.outputDirectory.placeholder");
}
