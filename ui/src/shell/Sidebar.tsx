import { useEffect, useState, type ReactNode } from "react";
import { ArrowCircleDownIcon, ArrowLineLeftIcon, ArrowLineRightIcon, GearIcon, type Icon } from "@phosphor-icons/react";
import { Tooltip } from "@/components/Tooltip";
import { cn } from "@/lib/cn";
import { readStorage, writeStorage } from "@/lib/storage";
import { useUpdateStore } from "@/lib/updateStore";
import { uiText } from "@/i18n";
import { navItems, type PrimarySection, type Route, type SidebarGroup } from "@/lib/navigation";

export const SIDEBAR_COLLAPSED_KEY = "tessary:sidebar-collapsed";

export interface SidebarBadge {
  count: number;
  label: string;
  color?: string;
}

export interface SidebarProps {
  route: Route;
  groups: readonly SidebarGroup[];
  statuses: Partial<Record<PrimarySection, SidebarBadge>>;
  onNavigate(section: PrimarySection): void;
  onOpenUpdatePage(): void;
}

const badgeColors: Record<string, { pill: string; dot: string }> = {
  blue: { pill: "bg-primary text-primary-foreground", dot: "bg-primary" },
  yellow: { pill: "bg-warning text-white dark:text-black", dot: "bg-warning" },
  green: { pill: "bg-success text-white dark:text-black", dot: "bg-success" },
};

export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

/** The entry's accessible name: its text, then " · " and the badge label when there is a badge. */
export function entryName(text: string, badge: SidebarBadge | undefined): string {
  return badge && badge.count > 0 ? `${text} · ${badge.label}` : text;
}

interface EntryProps {
  section: PrimarySection;
  icon: Icon;
  text: string;
  current: boolean;
  collapsed: boolean;
  badge?: SidebarBadge;
  onClick(): void;
  popOnEveryClick?: boolean;
}

function SidebarEntry({
  section,
  icon: IconComponent,
  text,
  current,
  collapsed,
  badge,
  onClick,
  popOnEveryClick,
}: EntryProps) {
  const [pop, setPop] = useState(0);
  const hasBadge = !!badge && badge.count > 0;
  const colors = badgeColors[badge?.color ?? "blue"] ?? badgeColors.blue;
  const name = entryName(text, badge);
  const click = () => {
    const skipPop = section === "tasks" && hasBadge;
    if (popOnEveryClick || (!current && !skipPop)) setPop((n) => n + 1);
    onClick();
  };
  const button = (
    <button
      type="button"
      data-section={section}
      aria-label={name}
      aria-current={current ? "page" : undefined}
      onClick={click}
      // no colour transition: each of its frames is a whole frame of the window painted on the CPU,
      // and a page switch would pay for them
      className={cn(
        "group relative flex h-10 w-full items-center gap-3 rounded-lg px-[10px] text-left text-[14px] font-medium outline-none",
        "focus-visible:ring-2 focus-visible:ring-sidebar-ring",
        current
          ? "bg-sidebar-active text-sidebar-active-foreground"
          : "text-sidebar-foreground hover:bg-sidebar-accent hover:text-sidebar-accent-foreground",
      )}
    >
      <span className="relative flex h-5 w-5 shrink-0 items-center justify-center">
        <IconComponent
          key={pop}
          size={20}
          weight={current ? "fill" : "regular"}
          className={pop ? "tsy-icon-pop" : undefined}
        />
        {hasBadge && collapsed && (
          <span
            data-badge-dot
            className={cn("absolute -right-1 -top-1 h-2 w-2 rounded-full ring-2 ring-sidebar", colors.dot)}
          />
        )}
      </span>
      <span
        className={cn(
          "min-w-0 flex-1 truncate transition-[opacity,transform] duration-[240ms] ease-[var(--ease-app)]",
          collapsed ? "pointer-events-none -translate-x-1 opacity-0" : "opacity-100",
        )}
      >
        {text}
      </span>
      {/* the text and the count read as two words, as in the entry's name */}{" "}
      {hasBadge && !collapsed && (
        <span
          data-badge
          className={cn(
            "min-w-[22px] rounded-full px-1.5 text-center text-[11px] font-semibold leading-5",
            colors.pill,
          )}
        >
          {badgeText(badge!.count)}
        </span>
      )}
    </button>
  );
  return (
    <Tooltip label={name} side="right" disabled={!collapsed}>
      {button}
    </Tooltip>
  );
}

/** The bar's width, as a CSS variable on the root element. */
export const SIDEBAR_WIDTH_VARIABLE = "--tsy-sidebar-width";

function readCollapsed(): boolean {
  return readStorage(SIDEBAR_COLLAPSED_KEY) === "1";
}

export function Sidebar({ route, groups, statuses, onNavigate, onOpenUpdatePage }: SidebarProps) {
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const update = useUpdateStore((s) => s.update);
  // The notifications stand beside the bar, never over it.
  useEffect(() => {
    document.documentElement.style.setProperty(SIDEBAR_WIDTH_VARIABLE, collapsed ? "64px" : "240px");
  }, [collapsed]);
  const toggle = () => {
    setCollapsed((c) => {
      writeStorage(SIDEBAR_COLLAPSED_KEY, c ? "0" : "1");
      return !c;
    });
  };
  const items = new Map(navItems.map((i) => [i.section, i]));
  const group = (g: SidebarGroup): ReactNode => {
    const heading = g.headingKey ? uiText(g.headingKey) : null;
    return (
      <div
        key={g.id}
        role={heading ? "group" : undefined}
        aria-label={heading ?? undefined}
        className="flex flex-col gap-0.5"
      >
        {heading && (
          <div
            className={cn(
              "flex h-7 items-end px-[10px] pb-1 text-[11px] font-semibold uppercase tracking-wider text-sidebar-muted transition-opacity duration-[240ms]",
              collapsed && "opacity-0",
            )}
            aria-hidden
          >
            {collapsed ? "" : heading}
          </div>
        )}
        {g.sections.map((section) => {
          const item = items.get(section)!;
          return (
            <SidebarEntry
              key={section}
              section={section}
              icon={item.icon}
              text={uiText(item.textKey)}
              current={route.section === section}
              collapsed={collapsed}
              badge={statuses[section]}
              onClick={() => onNavigate(section)}
            />
          );
        })}
      </div>
    );
  };

  return (
    <nav
      aria-label={uiText("shell.primaryNav")}
      data-collapsed={collapsed ? "true" : "false"}
      className={cn(
        "flex h-full shrink-0 flex-col bg-sidebar text-sidebar-foreground transition-[width] duration-[240ms] ease-[var(--ease-app)]",
        collapsed ? "w-16" : "w-60",
      )}
    >
      <div className="flex h-14 items-center gap-2 px-3">
        <span
          className={cn(
            "min-w-0 flex-1 truncate pl-[6px] text-[20px] font-semibold text-title-foreground transition-opacity duration-[240ms]",
            collapsed && "pointer-events-none w-0 opacity-0",
          )}
          aria-hidden={collapsed}
        >
          Tessary
        </span>
        <Tooltip label={uiText("shell.sidebarCollapse")} side="right">
          <button
            type="button"
            aria-label={uiText("shell.sidebarCollapse")}
            aria-expanded={!collapsed}
            onClick={toggle}
            className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg text-sidebar-muted outline-none transition-colors hover:bg-sidebar-accent hover:text-sidebar-foreground focus-visible:ring-2 focus-visible:ring-sidebar-ring"
          >
            {collapsed ? <ArrowLineRightIcon size={18} /> : <ArrowLineLeftIcon size={18} />}
          </button>
        </Tooltip>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3 pt-1">{groups.map(group)}</div>
      <div className="flex flex-col gap-0.5 border-t border-sidebar-border px-3 py-3">
        {update && (
          <Tooltip
            label={uiText("settings.about.updateFound", { version: update.latestVersion })}
            side="right"
            disabled={!collapsed}
          >
            <button
              type="button"
              data-update-button
              onClick={onOpenUpdatePage}
              aria-label={uiText("settings.about.updateFound", { version: update.latestVersion })}
              className="relative flex min-h-10 w-full items-center gap-3 overflow-hidden rounded-lg px-[10px] py-1.5 text-left text-[13px] font-medium leading-tight text-primary outline-none transition-colors hover:bg-sidebar-accent hover:text-success focus-visible:ring-2 focus-visible:ring-sidebar-ring"
            >
              <ArrowCircleDownIcon size={20} weight="fill" className="shrink-0" />
              {/* Wraps instead of being cut: a long version number takes a second line. Its width is
                  that of the expanded bar, so the text does not reflow while the bar moves. */}
              <span
                data-update-text
                className={cn(
                  "w-[164px] shrink-0 break-words transition-opacity duration-[240ms]",
                  collapsed && "pointer-events-none absolute left-[42px] opacity-0",
                )}
              >
                {uiText("settings.about.updateFound", { version: update.latestVersion })}
              </span>
            </button>
          </Tooltip>
        )}
        <SidebarEntry
          section="settings"
          icon={GearIcon}
          text={uiText("shell.settings")}
          current={route.section === "settings"}
          collapsed={collapsed}
          badge={statuses.settings}
          onClick={() => onNavigate("settings")}
          popOnEveryClick
        />
      </div>
    </nav>
  );
}
