import { createRoot } from "react-dom/client";
import "./styles.css";
import { initI18n } from "@/i18n";
import { initColorScheme } from "@/lib/theme";
import { AppRoot } from "@/shell/AppRoot";
import { AppToaster } from "@/shell/AppToaster";
import { platformOf } from "@/lib/platform";

document.documentElement.dataset.platform = platformOf(navigator.userAgent);
initI18n();
initColorScheme();

createRoot(document.getElementById("root")!).render(
  <>
    <AppRoot />
    <AppToaster />
  </>,
);
