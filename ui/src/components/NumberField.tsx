import { useEffect, useState, type InputHTMLAttributes } from "react";
import { TextInput } from "./TextInput";

export interface NumberFieldProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  "value" | "onChange" | "min" | "max" | "type"
> {
  value: number | null | undefined;
  onChange(value: number | null): void;
  min?: number;
  max?: number;
  invalid?: boolean;
}

export function parseNumberText(text: string): number | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return undefined;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : undefined;
}

/** What the field gives when it loses focus: null for an empty or non-numeric text, else the clamped number. */
export function committedNumber(text: string, min?: number, max?: number): number | null {
  const n = parseNumberText(text);
  if (n === undefined) return null;
  let v = n;
  if (min !== undefined && v < min) v = min;
  if (max !== undefined && v > max) v = max;
  return v;
}

const show = (value: number | null | undefined) => (value === null || value === undefined ? "" : String(value));

export function NumberField({ value, onChange, min, max, onBlur, ...rest }: NumberFieldProps) {
  const [text, setText] = useState(show(value));
  const [focused, setFocused] = useState(false);
  useEffect(() => {
    if (!focused) setText(show(value));
  }, [value, focused]);
  return (
    <TextInput
      inputMode="decimal"
      {...rest}
      value={text}
      onFocus={(e) => {
        setFocused(true);
        rest.onFocus?.(e);
      }}
      onChange={(e) => {
        setText(e.target.value);
        const n = parseNumberText(e.target.value);
        if (n !== undefined) onChange(n);
      }}
      onBlur={(e) => {
        setFocused(false);
        onChange(committedNumber(text, min, max));
        setText(show(value));
        onBlur?.(e);
      }}
    />
  );
}
