import { Toaster } from "sonner";
import { useColorScheme } from "@/lib/theme";
import { uiText } from "@/i18n";

/** The toast surface: bottom left, at most four at once, each with a close button. */
export function AppToaster() {
  const { resolvedColorScheme } = useColorScheme();
  return (
    <Toaster
      position="bottom-left"
      visibleToasts={4}
      closeButton
      theme={resolvedColorScheme}
      containerAriaLabel={uiText("common.close")}
      toastOptions={{
        style: {
          background: "var(--popover)",
          color: "var(--popover-foreground)",
          borderColor: "var(--border)",
        },
        classNames: { description: "tsy-toast-description" },
      }}
    />
  );
}
