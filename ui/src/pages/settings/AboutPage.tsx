import logo from "@/assets/logo.png";
import organizationLogo from "@/assets/organization_logo.png";
import nerifoldLogo from "@/assets/Nerifold_logo.avif";
import { uiText } from "@/i18n";
import packageInfo from "../../../package.json";

export const appVersion: string = packageInfo.version;

function Card({ title, children }: { title?: string; children: React.ReactNode }) {
  return (
    <section className="rounded-xl bg-background/50 px-5 py-4 ring-1 ring-border">
      {title && <h2 className="mb-3 text-[12px] font-semibold uppercase tracking-wider text-muted-foreground">{title}</h2>}
      {children}
    </section>
  );
}

/** The about page's frame: identity, the maker and the special thanks. */
export function AboutPage() {
  return (
    <div className="flex flex-col gap-4">
      <Card>
        <div className="flex items-center gap-4">
          <img src={logo} alt="" className="h-14 w-14 rounded-2xl" draggable={false} />
          <div>
            <div className="text-[20px] font-semibold">Tessary</div>
            <div className="text-[13px] text-muted-foreground">v{appVersion}</div>
          </div>
        </div>
      </Card>
      <Card title={uiText("settings.about.team")}>
        <img src={organizationLogo} alt="Corvel Studio" className="h-12 w-auto" draggable={false} />
      </Card>
      <Card title={uiText("settings.about.specialThanks")}>
        <div className="flex items-center gap-4">
          <img src={nerifoldLogo} alt="" className="h-12 w-12 rounded-lg invert dark:invert-0" draggable={false} />
          <div className="min-w-0">
            <div className="text-[14px] font-semibold">Nerifold</div>
            <div className="text-[13px] text-muted-foreground">{uiText("settings.about.credit.nerifold")}</div>
          </div>
        </div>
      </Card>
    </div>
  );
}
