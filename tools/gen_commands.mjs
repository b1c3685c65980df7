// Placeholder until the command schema generator lands.
