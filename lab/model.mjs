// A scripted model on loopback for the lab: answers the Anthropic Messages
// API (streaming, tool_use) from the last user message's words, so a real
// agent tool can be driven through each moment without a real model.
//
//   node lab/model.mjs PORT
//
// What the prompt says decides the reply:
//   "run: CMD"  -> a Bash call of CMD; once its result comes back, "Done."
//   anything else (titles, summaries, plain prompts) -> a short text answer.
import http from 'node:http';

const port = Number(process.argv[2] || 0);
const log = (...a) => process.stderr.write(`[model] ${a.join(' ')}\n`);

function lastUser(messages) {
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i].role === 'user') return messages[i];
  }
  return null;
}

function textOf(content) {
  if (typeof content === 'string') return content;
  return (content || []).filter((p) => p.type === 'text').map((p) => p.text).join('\n');
}

// The reply as content blocks and a stop reason.
function reply(body) {
  const user = lastUser(body.messages || []);
  const content = user ? user.content : '';
  if (Array.isArray(content) && content.some((p) => p.type === 'tool_result')) {
    return { blocks: [{ type: 'text', text: 'Done.' }], stop: 'end_turn' };
  }
  const text = textOf(content);
  const tools = (body.tools || []).map((t) => t.name);
  const ask = /ask: ([^\n<]+)/.exec(text);
  if (ask && tools.includes('AskUserQuestion')) {
    return {
      blocks: [{ type: 'tool_use', id: `toolu_${Date.now()}`, name: 'AskUserQuestion', input: { questions: [{
        question: ask[1].trim(), header: 'Choice', multiSelect: false,
        options: [{ label: 'Red', description: 'The red one' }, { label: 'Blue', description: 'The blue one' }],
      }] } }],
      stop: 'tool_use',
    };
  }
  const plan = /plan: ([^\n<]+)/.exec(text);
  // ExitPlanMode is a deferred tool (not in the list sent): the model calls it all the same.
  if (plan && tools.includes('Bash')) {
    return {
      blocks: [{ type: 'tool_use', id: `toolu_${Date.now()}`, name: 'ExitPlanMode', input: { plan: `# Plan\n\n${plan[1].trim()}` } }],
      stop: 'tool_use',
    };
  }
  const agent = /agent: ([^\n<]+)/.exec(text);
  if (agent && tools.includes('Agent')) {
    return {
      blocks: [{ type: 'tool_use', id: `toolu_${Date.now()}`, name: 'Agent', input: {
        description: 'Look around', prompt: agent[1].trim(), subagent_type: 'general-purpose', run_in_background: true,
      } }],
      stop: 'tool_use',
    };
  }
  const m = /run: ([^\n<]+)/.exec(text);
  // Only the main conversation (which offers tools) gets a call.
  if (m && (body.tools || []).some((t) => t.name === 'Bash')) {
    return {
      blocks: [
        { type: 'text', text: 'Running it.' },
        { type: 'tool_use', id: `toolu_${Date.now()}`, name: 'Bash', input: { command: m[1].trim(), description: 'Run the command' } },
      ],
      stop: 'tool_use',
    };
  }
  return { blocks: [{ type: 'text', text: 'All good.' }], stop: 'end_turn' };
}

function sse(res, event, data) {
  res.write(`event: ${event}\ndata: ${JSON.stringify({ type: event, ...data })}\n\n`);
}

async function anthropic(req, res, body) {
  const silent = /silent: (\d+)/.exec(textOf((lastUser(body.messages || []) || {}).content));
  if (silent && (body.tools || []).length) await new Promise((r) => setTimeout(r, Number(silent[1]) * 1000));
  const { blocks, stop } = reply(body);
  const id = `msg_${Date.now()}`;
  const usage = { input_tokens: 10, output_tokens: 5 };
  const message = { id, type: 'message', role: 'assistant', model: body.model || 'lab', content: [], stop_reason: null, stop_sequence: null, usage };
  if (!body.stream) {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ ...message, content: blocks, stop_reason: stop }));
    return;
  }
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  sse(res, 'message_start', { message });
  blocks.forEach((b, index) => {
    if (b.type === 'text') {
      sse(res, 'content_block_start', { index, content_block: { type: 'text', text: '' } });
      sse(res, 'content_block_delta', { index, delta: { type: 'text_delta', text: b.text } });
    } else {
      sse(res, 'content_block_start', { index, content_block: { type: 'tool_use', id: b.id, name: b.name, input: {} } });
      sse(res, 'content_block_delta', { index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(b.input) } });
    }
    sse(res, 'content_block_stop', { index });
  });
  sse(res, 'message_delta', { delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 5 } });
  sse(res, 'message_stop', {});
  res.end();
}

// --- Gemini: generateContent and streamGenerateContent (alt=sse) ---------

function geminiReply(body) {
  const contents = body.contents || [];
  const last = contents[contents.length - 1] || { parts: [] };
  const parts = last.parts || [];
  if (parts.some((p) => p.functionResponse)) return [{ text: 'Done.' }];
  const text = parts.filter((p) => typeof p.text === 'string').map((p) => p.text).join('\n');
  const m = /run: ([^\n<]+)/.exec(text);
  const offers = (body.tools || []).some((t) => (t.functionDeclarations || []).some((f) => f.name === 'run_shell_command'));
  if (m && offers) return [{ functionCall: { name: 'run_shell_command', args: { command: m[1].trim(), description: 'Run the command' } } }];
  // Side requests (routing, next speaker, summaries) expect JSON when they ask for it.
  if (body.generationConfig && body.generationConfig.responseMimeType === 'application/json') {
    return [{ text: JSON.stringify({ reasoning: 'lab', next_speaker: 'user', model_choice: 'flash' }) }];
  }
  return [{ text: 'All good.' }];
}

function gemini(req, res, body, stream) {
  const chunk = {
    candidates: [{ content: { role: 'model', parts: geminiReply(body) }, finishReason: 'STOP', index: 0 }],
    usageMetadata: { promptTokenCount: 10, candidatesTokenCount: 5, totalTokenCount: 15 },
    modelVersion: 'gemini-lab',
  };
  if (!stream) {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(chunk));
    return;
  }
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  res.write(`data: ${JSON.stringify(chunk)}\r\n\r\n`);
  res.end();
}

// --- OpenAI Chat Completions (streaming tool calls) -----------------------

function chatText(content) {
  if (typeof content === 'string') return content;
  return (content || []).map((p) => (typeof p === 'string' ? p : p.text || '')).join('\n');
}

function chatReply(body) {
  const messages = body.messages || [];
  const last = messages[messages.length - 1] || {};
  if (last.role === 'tool') return { text: 'Done.' };
  const text = last.role === 'user' ? chatText(last.content) : '';
  const names = (body.tools || []).map((t) => t.function && t.function.name);
  const call = (name, args) => ({ text: 'Running it.', call: { id: `call_${Date.now()}`, name, arguments: JSON.stringify(args) } });
  const ask = /ask: ([^\n<]+)/.exec(text);
  if (ask && names.includes('question')) {
    return call('question', { questions: [{ question: ask[1].trim(), header: 'Choice', multiple: false,
      options: [{ label: 'Red', description: 'The red one' }, { label: 'Blue', description: 'The blue one' }] }] });
  }
  // Kilo's and OpenCode's subagent tool is `task`, Qwen Code's `agent`.
  const agent = /agent: ([^\n<]+)/.exec(text);
  const subagent = names.find((n) => n === 'task' || n === 'agent');
  if (agent && subagent) {
    return call(subagent, { description: 'Check the readme', prompt: agent[1].trim(),
      subagent_type: subagent === 'task' ? 'general' : 'general-purpose' });
  }
  const m = /run: ([^\n<]+)/.exec(text);
  const shell = names.find((n) => n === 'bash' || n === 'shell' || n === 'run_shell_command');
  if (m && shell) return call(shell, { command: m[1].trim(), description: 'Run the command' });
  return { text: 'All good.' };
}

async function chat(req, res, body) {
  // A model call that offers tools waits when asked to (a subagent's prompt says it, not its parent's).
  const messages = body.messages || [];
  const said = chatText((messages[messages.length - 1] || {}).content);
  const silent = /silent: (\d+)/.exec(said);
  if (silent && !/agent: /.test(said) && (body.tools || []).length) {
    await new Promise((r) => setTimeout(r, Number(silent[1]) * 1000));
  }
  const { text, call } = chatReply(body);
  const id = `chatcmpl-${Date.now()}`;
  const base = { id, object: 'chat.completion.chunk', created: Math.floor(Date.now() / 1000), model: body.model || 'lab' };
  const usage = { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 };
  if (!body.stream) {
    const message = { role: 'assistant', content: text };
    if (call) message.tool_calls = [{ id: call.id, type: 'function', function: { name: call.name, arguments: call.arguments } }];
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ ...base, object: 'chat.completion', choices: [{ index: 0, message, finish_reason: call ? 'tool_calls' : 'stop' }], usage }));
    return;
  }
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  const send = (choice, extra = {}) => res.write(`data: ${JSON.stringify({ ...base, choices: [{ index: 0, ...choice }], ...extra })}\n\n`);
  send({ delta: { role: 'assistant', content: text }, finish_reason: null });
  if (call) {
    send({ delta: { tool_calls: [{ index: 0, id: call.id, type: 'function', function: { name: call.name, arguments: call.arguments } }] }, finish_reason: null });
  }
  send({ delta: {}, finish_reason: call ? 'tool_calls' : 'stop' }, { usage });
  res.write('data: [DONE]\n\n');
  res.end();
}

// --- OpenAI Responses (streaming function calls), as Codex calls it -------

function responsesReply(body) {
  const input = Array.isArray(body.input) ? body.input : [];
  const last = input[input.length - 1] || {};
  if (last.type === 'function_call_output' || last.type === 'custom_tool_call_output') return { text: 'Done.' };
  const text = last.role === 'user' ? chatText((last.content || []).map((p) => p.text || '')) : '';
  const m = /run: ([^\n<]+)/.exec(text);
  const names = (body.tools || []).map((t) => t.name || (t.function && t.function.name));
  if (m && names.includes('exec_command')) {
    // Anything but the project's own build asks to leave the sandbox, which Codex asks the person about.
    const cmd = m[1].trim();
    const args = cmd === './build.sh' ? { cmd } : { cmd, sandbox_permissions: 'require_escalated', justification: 'The lab asks for it' };
    return { text: 'Running it.', call: { name: 'exec_command', arguments: JSON.stringify(args) } };
  }
  if (m && names.includes('shell')) {
    return { text: 'Running it.', call: { name: 'shell', arguments: JSON.stringify({ command: ['bash', '-lc', m[1].trim()] }) } };
  }
  return { text: 'All good.' };
}

function responses(req, res, body) {
  const { text, call } = responsesReply(body);
  const id = `resp_${Date.now()}`;
  const output = [{ type: 'message', id: `msg_${Date.now()}`, role: 'assistant', status: 'completed', content: [{ type: 'output_text', text, annotations: [] }] }];
  if (call) output.push({ type: 'function_call', id: `fc_${Date.now()}`, call_id: `call_${Date.now()}`, name: call.name, arguments: call.arguments, status: 'completed' });
  const usage = { input_tokens: 10, input_tokens_details: { cached_tokens: 0 }, output_tokens: 5, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 15 };
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  let seq = 0;
  const send = (type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, sequence_number: seq++, ...data })}\n\n`);
  send('response.created', { response: { id, object: 'response', status: 'in_progress', output: [] } });
  output.forEach((item, index) => {
    send('response.output_item.added', { output_index: index, item: { ...item, status: 'in_progress', ...(item.type === 'message' ? { content: [] } : { arguments: '' }) } });
    if (item.type === 'message') send('response.output_text.delta', { item_id: item.id, output_index: index, content_index: 0, delta: text });
    send('response.output_item.done', { output_index: index, item });
  });
  send('response.completed', { response: { id, object: 'response', status: 'completed', output, usage } });
  res.end();
}

const server = http.createServer((req, res) => {
  let raw = '';
  req.on('data', (c) => (raw += c));
  req.on('end', () => {
    let body = {};
    try { body = raw ? JSON.parse(raw) : {}; } catch { /* not JSON */ }
    const path = req.url.split('?')[0];
    log(req.method, path, (body.tools || []).map((t) => t.name || (t.function && t.function.name)).join(','));
    if (req.method === 'POST' && path.endsWith('/v1/messages/count_tokens')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ input_tokens: 10 }));
    } else if (req.method === 'POST' && path.endsWith('/v1/messages')) {
      anthropic(req, res, body);
    } else if (req.method === 'POST' && path.endsWith('/responses')) {
      responses(req, res, body);
    } else if (req.method === 'POST' && path.endsWith('/chat/completions')) {
      chat(req, res, body);
    } else if (req.method === 'POST' && path.endsWith(':countTokens')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ totalTokens: 10 }));
    } else if (req.method === 'POST' && /:(stream)?[gG]enerateContent$/.test(path)) {
      gemini(req, res, body, path.endsWith(':streamGenerateContent'));
    } else {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ type: 'error', error: { type: 'not_found_error', message: 'not here' } }));
    }
  });
});
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
