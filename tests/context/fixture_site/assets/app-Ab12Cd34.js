export const greeting = "hello from the fixture";
document.getElementById("root").textContent = greeting;
