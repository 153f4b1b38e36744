import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { cva, type VariantProps } from "class-variance-authority";
import { CircleNotchIcon } from "@phosphor-icons/react";
import { cn } from "@/lib/cn";

export const buttonVariants = cva(
  "inline-flex items-center justify-center gap-2 whitespace-nowrap rounded-md font-medium transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-1 focus-visible:ring-offset-background disabled:pointer-events-none disabled:opacity-50 aria-disabled:cursor-not-allowed aria-disabled:opacity-50 select-none",
  {
    variants: {
      variant: {
        primary: "bg-primary text-primary-foreground hover:bg-primary-hover",
        secondary: "bg-secondary text-secondary-foreground hover:bg-secondary-hover",
        outline: "border border-input bg-transparent text-foreground hover:bg-secondary",
        ghost: "bg-transparent text-foreground hover:bg-secondary",
        destructive: "bg-destructive text-destructive-foreground hover:bg-destructive-hover",
      },
      size: {
        sm: "h-8 px-3 text-[13px]",
        md: "h-9 px-4 text-sm",
        lg: "h-11 px-6 text-[15px]",
        icon: "h-9 w-9 p-0",
      },
    },
    defaultVariants: { variant: "primary", size: "md" },
  },
);

/**
 * The attributes of a button that is disabled: with `focusable` it keeps its place in the Tab
 * order and only reports itself disabled (and ignores activation), so that a tooltip on it can
 * say why; otherwise it is disabled outright.
 */
export function disabledProps(
  off: boolean,
  focusable: boolean,
  onClick: ButtonHTMLAttributes<HTMLButtonElement>["onClick"],
): Pick<ButtonHTMLAttributes<HTMLButtonElement>, "disabled" | "onClick"> & { "aria-disabled"?: true } {
  if (!off) return { disabled: false, onClick };
  if (!focusable) return { disabled: true, onClick };
  return { "aria-disabled": true, onClick: (event) => event.preventDefault() };
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement>, VariantProps<typeof buttonVariants> {
  loading?: boolean;
  /** While disabled, stay reachable by the Tab key (for a tooltip that says why). */
  focusableWhenDisabled?: boolean;
  children?: ReactNode;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  {
    variant,
    size,
    loading = false,
    disabled,
    focusableWhenDisabled = false,
    onClick,
    className,
    children,
    type = "button",
    ...rest
  },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={cn(buttonVariants({ variant, size }), className)}
      {...disabledProps(disabled ?? loading, focusableWhenDisabled, onClick)}
      aria-busy={loading || undefined}
      {...rest}
    >
      {loading && <CircleNotchIcon size={16} className="tsy-spin animate-spin" aria-hidden />}
      {children}
    </button>
  );
});
