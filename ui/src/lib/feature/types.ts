import type { CookieFileSetting } from "@/lib/types";
import type { TaskSeed } from "@/lib/workspaceSessionStore";

/** What the host gives every feature page. */
export interface FeaturePageProps {
  active: boolean;
  seed: TaskSeed | null;
  onRetain(): void;
  onSubmitted(): void;
  dependencyLabels: string[];
  onOpenDependencies(): void;
}

/** The web video, aria2 and music pages also get the settings they use. */
export interface SettingsFeaturePageProps extends FeaturePageProps {
  globalProxy: string | null;
  /** The default output folder of Settings, or null when none is set. */
  defaultOutputDirectory?: string | null;
  cookieFiles: CookieFileSetting[];
  onAddCookieFile(): void;
}
