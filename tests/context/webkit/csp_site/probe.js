// Reports, through the page title, what the engine let the page do.
const color = (el) => getComputedStyle(el).color;
const byId = (id) => document.getElementById(id);

window.dynamicScript = "blocked";
const script = document.createElement("script");
script.textContent = 'window.dynamicScript = "ran";';
document.body.appendChild(script);

// What the terminal library does for its viewport and renderers.
const style = document.createElement("style");
style.textContent = "#dynamic-style { color: rgb(10, 11, 12); }";
document.head.appendChild(style);
const dynamic = document.createElement("div");
dynamic.id = "dynamic-style";
document.body.appendChild(dynamic);

document.title = JSON.stringify({
  inlineScript: window.inlineScript ?? "blocked",
  dynamicScript: window.dynamicScript,
  rootBackground: getComputedStyle(document.documentElement).backgroundColor,
  nonceStyle: color(byId("with-nonce")),
  plainStyle: color(byId("plain-style")),
  styleAttribute: color(byId("style-attribute")),
  dynamicStyle: color(dynamic),
});
