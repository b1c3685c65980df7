// Carries out a tool action of a chat. No tool is offered yet (the
// catalogue is empty), so any action names a tool this page does not have.

export interface AssistantAction {
  reqId: string;
  chatId: string;
  tool: string;
  args: unknown;
}

export async function runAssistantAction(action: AssistantAction): Promise<string> {
  throw new Error(`unknown tool: ${action.tool}`);
}
