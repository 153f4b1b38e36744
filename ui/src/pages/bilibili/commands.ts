import { invoke } from "@/lib/shell";
import type { CommandPreview, JobIdResponse, TaskIdResponse, TaskIntent } from "@/lib/types";

export const bilibiliPreview = (intent: TaskIntent) => invoke<CommandPreview>("bilibili_preview", { intent });
export const bilibiliSubmit = (intent: TaskIntent) => invoke<TaskIdResponse>("bilibili_submit", { intent });
export const bilibiliLoginStart = () => invoke<JobIdResponse>("bilibili_login_start", {});
export const bilibiliLoginStatus = () => invoke<boolean>("bilibili_login_status", {});
export const bilibiliLogout = () => invoke("bilibili_logout", {}).then(() => undefined);
